#include "unfocused_wheel.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace korvel::halvex {

namespace {

class UnfocusedWheelFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        const auto* control = qobject_cast<const QWidget*>(watched);
        if (!control || control->hasFocus()) return false;
        event->ignore();  // on to the parent, as over a control that takes no wheel
        return true;
    }
};

}  // namespace

void IgnoreWheelUnlessFocused(QWidget* control) {
    control->setFocusPolicy(Qt::StrongFocus);
    // Owned by the control: the filter goes with it.
    control->installEventFilter(new UnfocusedWheelFilter(control));
}

}  // namespace korvel::halvex
