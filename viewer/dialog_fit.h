// Fitting a dialog's controls to the fonts at hand. The layouts are in dialog units of an 8-point
// font, and Linux fonts run wider than the one they were drawn with. No control may grow into its
// neighbours: a label may grow to its text (labels only ever border empty space), a combo box
// takes the height of its own font, and a button or value box whose texts do not fit keeps its
// size and takes a smaller font.
#pragma once

#include <QStringList>

class QLineEdit;
class QPushButton;
class QWidget;

namespace halvex {

// Room for text inside a button or a line edit at its current size.
int TextWidth(QPushButton* button);
int TextWidth(QLineEdit* box);

// Lowers the control's font by half points, down to 6 points, until the widest of the texts fits
// in `available` pixels. A pixel-sized font is left alone.
void FitFont(QWidget* control, const QStringList& texts, int available);

// Grows every label of the dialog to its text and sets every combo box to its font's height.
void FitLabelsAndCombos(QWidget* dialog);

}  // namespace halvex
