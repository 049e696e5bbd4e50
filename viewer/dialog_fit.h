// Fitting a dialog's controls to the fonts at hand. The layouts are in dialog units of an 8-point
// font, and Linux fonts run wider than the one they were drawn with; the .ui files give the boxes
// the widths their texts need in DejaVu Sans, the widest of the common ones. No control may grow
// into its neighbours: a label grows to its text (labels only ever border empty space), a combo
// box takes the height of its own font, and a control whose texts still do not fit (a wider
// font) first grows to the right into free space and only then takes a smaller font.
#pragma once

#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace korvel::halvex {

// Room for text inside a control at its current size: a button's label, a line edit's text, the
// selected item of a closed combo box.
int TextWidth(QPushButton* button);
int TextWidth(QLineEdit* box);
int TextWidth(QComboBox* combo);

// Lowers the control's font by half points, down to 6 points, until the widest of the texts fits
// in `available` pixels. A pixel-sized font is left alone.
void FitFont(QWidget* control, const QStringList& texts, int available);

// Makes the widest of `texts` fit in a button, line edit or combo box: the control grows to the
// right as far as it needs and its dialog has room (up to the next control beside it, a gap
// away, the frame of a group box it sits in, or the dialog's margin), then, if that is not
// enough, takes a smaller font (FitFont).
void FitTexts(QWidget* control, const QStringList& texts);

// Grows every label of the dialog to its text, sets every combo box to its font's height and
// fits every combo box to its items (FitTexts): call it once the lists are filled.
void FitLabelsAndCombos(QWidget* dialog);

}  // namespace korvel::halvex
