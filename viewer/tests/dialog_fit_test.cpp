// Fitting a control's texts into a dialog laid out for a narrower font: the control grows to
// the right into free space, never into a neighbour, a group box's frame or the dialog's
// margin, and only then takes a smaller font.
#include "dialog_fit.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

namespace korvel::halvex {
namespace {

const QString kLongText = QStringLiteral("Center photometric");

enum class Other { kNone, kButtonBeside, kButtonAbove, kGroupAround };

struct FitCase {
    const char* name;
    int dialog_width;
    Other other;
    // The right edge the box may reach (one past its last column), and whether the text fits
    // there in the dialog's own font.
    int limit;
    bool fits_in_own_font;
};

TEST(DialogFit, ControlGrowsIntoFreeSpaceThenTakesASmallerFont) {
    // The box starts 10 pixels in (the dialog's leftmost control: its right margin is 10 too),
    // 40 wide; the long text needs about 110 pixels at 8 points, a little less at 7.
    const FitCase cases[] = {
        {"free row: grows to its text", 300, Other::kNone, 0, true},
        {"neighbour beside: stops 6 pixels short", 300, Other::kButtonBeside, 115 - 6, false},
        {"neighbour above: no limit", 300, Other::kButtonAbove, 0, true},
        {"group box around: inside its frame", 300, Other::kGroupAround, 120 - 6, false},
        {"dialog margin", 120, Other::kNone, 120 - 10, false},
    };
    for (const FitCase& c : cases) {
        QWidget dialog;
        dialog.resize(c.dialog_width, 200);
        QFont font = dialog.font();
        font.setPointSize(8);
        dialog.setFont(font);
        auto* box = new QLineEdit(&dialog);
        box->setGeometry(10, 50, 40, 23);
        switch (c.other) {
            case Other::kNone:
                break;
            case Other::kButtonBeside:
                (new QPushButton(&dialog))->setGeometry(115, 60, 50, 23);
                break;
            case Other::kButtonAbove:
                (new QPushButton(&dialog))->setGeometry(60, 10, 50, 23);
                break;
            case Other::kGroupAround:
                (new QGroupBox(&dialog))->setGeometry(10, 30, 110, 60);
                break;
        }
        const int needed = QFontMetrics(font).horizontalAdvance(kLongText);
        ASSERT_GT(needed, TextWidth(box)) << c.name;

        FitTexts(box, {kLongText});

        EXPECT_EQ(box->pos(), QPoint(10, 50)) << c.name;
        EXPECT_EQ(box->height(), 23) << c.name;
        if (c.fits_in_own_font) {
            EXPECT_EQ(box->font().pointSizeF(), 8.0) << c.name;
            EXPECT_GE(TextWidth(box), needed) << c.name;
            // No wider than it needs.
            box->resize(box->width() - 1, box->height());
            EXPECT_LT(TextWidth(box), needed) << c.name;
        } else {
            EXPECT_EQ(box->x() + box->width(), c.limit) << c.name;
            EXPECT_LT(box->font().pointSizeF(), 8.0) << c.name;
            EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(kLongText), TextWidth(box))
                << c.name;
        }
        if (c.limit > 0) {
            EXPECT_LE(box->x() + box->width(), c.limit) << c.name;
        }
    }
}

// A combo box fits its widest item the same way, once its height is its font's.
TEST(DialogFit, ComboBoxFitsItsWidestItem) {
    QWidget dialog;
    dialog.resize(300, 200);
    auto* combo = new QComboBox(&dialog);
    combo->setGeometry(10, 50, 60, 120);  // a template height: the drop-down extent
    combo->addItems({"OFF", kLongText});
    FitLabelsAndCombos(&dialog);
    EXPECT_EQ(combo->height(), combo->sizeHint().height());
    EXPECT_GE(TextWidth(combo), QFontMetrics(combo->font()).horizontalAdvance(kLongText));
    EXPECT_EQ(combo->font(), dialog.font());
}

}  // namespace
}  // namespace korvel::halvex
