// Every control of the viewer's dialogs keeps the resource id the camera's documentation gives
// it, as the dynamic property "controlId", so that code and tests address controls by id.
#pragma once

#include <QObject>
#include <QVariant>
#include <QWidget>

namespace korvel::halvex {

inline constexpr char kControlIdProperty[] = "controlId";

inline int ControlIdOf(const QObject* object) {
    const QVariant id = object ? object->property(kControlIdProperty) : QVariant();
    return id.isValid() ? id.toInt() : 0;
}

// The control of `root` (or `root` itself) with the given id, or nullptr.
template <typename Widget = QWidget>
Widget* FindControl(QWidget* root, int id) {
    if (!root) return nullptr;
    if (ControlIdOf(root) == id) return qobject_cast<Widget*>(root);
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (ControlIdOf(child) == id) return qobject_cast<Widget*>(child);
    }
    return nullptr;
}

}  // namespace korvel::halvex
