#include "dialog_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace halvex {

namespace {

// The smallest font a control is given to make its texts fit.
constexpr qreal kSmallestPointSize = 6.0;

}  // namespace

int TextWidth(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

int TextWidth(QLineEdit* box) {
    // A line edit keeps 2 pixels free on either side of its text, and 1 for the cursor.
    constexpr int kLineEditTextMargin = 2;
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    const QRect contents =
        box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    const QMargins margins = box->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditTextMargin - 1;
}

void FitFont(QWidget* control, const QStringList& texts, int available) {
    QFont font = control->font();
    auto widest = [&texts](const QFont& f) {
        const QFontMetrics metrics(f);
        int width = 0;
        for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
        return width;
    };
    if (font.pointSizeF() <= 0) return;  // a pixel-sized font: leave it
    while (widest(font) > available && font.pointSizeF() - 0.5 >= kSmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    if (font != control->font()) control->setFont(font);
}

void FitLabelsAndCombos(QWidget* dialog) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        const QSize hint = label->sizeHint();
        label->resize(std::max(label->width(), hint.width()),
                      std::max(label->height(), hint.height()));
    }
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
        combo->resize(combo->width(), combo->sizeHint().height());
    }
}

}  // namespace halvex
