// The mouse wheel over a control of the viewer's dialogs changes it only while the user works in
// it. A wheel turned on the way past a combo box or trackbar is no choice of a setting: one
// notch over Mirror would flip the picture, over Sensor Size restart the stream, over the device
// control panel's Bank box switch the bank of the next register access unseen.
#pragma once

class QWidget;

namespace korvel::halvex {

// The control takes the focus by click or Tab only (a combo box takes it from the wheel too by
// default, which would make every wheel over it look deliberate), and a wheel event over it
// while it has no focus is ignored, left to its parents (a window that scrolls). Focused, it
// takes the wheel as before.
void IgnoreWheelUnlessFocused(QWidget* control);

}  // namespace korvel::halvex
