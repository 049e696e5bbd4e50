// A dialog that closes through its close box only. A QDialog's default button would take Enter
// (also from a value box, which applies itself on returnPressed) and Escape would reject it;
// neither is a command in the viewer's dialogs. A focused button still takes Enter and Space.
#pragma once

#include <QDialog>
#include <QKeyEvent>

namespace korvel::halvex {

class CloseBoxDialog : public QDialog {
  public:
    using QDialog::QDialog;

    void reject() override {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
                event->accept();
                return;
            default:
                QDialog::keyPressEvent(event);
        }
    }
};

}  // namespace korvel::halvex
