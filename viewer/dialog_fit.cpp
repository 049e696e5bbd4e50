#include "dialog_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace korvel::halvex {

namespace {

// The smallest font a control is given to make its texts fit.
constexpr qreal kSmallestPointSize = 6.0;
// Pixels a grown control keeps free before the next control beside it.
constexpr int kNeighbourGap = 6;

int Widest(const QFont& font, const QStringList& texts) {
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
    return width;
}

int Room(QWidget* control) {
    if (auto* button = qobject_cast<QPushButton*>(control)) return TextWidth(button);
    if (auto* box = qobject_cast<QLineEdit*>(control)) return TextWidth(box);
    if (auto* combo = qobject_cast<QComboBox*>(control)) return TextWidth(combo);
    return control->width();
}

// The dialog keeps the margin of its leftmost control at its right edge too.
int DialogMargin(const QWidget* dialog) {
    int margin = dialog->width();
    for (const QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        margin = std::min(margin, child->x());
    }
    return std::max(0, margin);
}

// Widens the control by up to `missing` pixels to the right, into space no sibling beside it
// takes, inside the frame of a group box around it and the dialog's margin.
void GrowRight(QWidget* control, int missing) {
    QWidget* dialog = control->parentWidget();
    if (!dialog || missing <= 0) return;
    const QRect at = control->geometry();
    int limit = dialog->width() - DialogMargin(dialog);  // one past the last column it may take
    for (const QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other == control || other->isHidden()) continue;
        const QRect place = other->geometry();
        if (qobject_cast<const QGroupBox*>(other) && place.contains(at)) {
            limit = std::min(limit, place.right() + 1 - kNeighbourGap);
            continue;
        }
        const bool beside = place.top() <= at.bottom() && place.bottom() >= at.top();
        if (beside && place.left() > at.right()) {
            limit = std::min(limit, place.left() - kNeighbourGap);
        }
    }
    const int width = std::min(at.width() + missing, limit - at.left());
    if (width > at.width()) control->resize(width, at.height());
}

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
    const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    const QMargins margins = box->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditTextMargin - 1;
}

int TextWidth(QComboBox* combo) {
    // The closed box draws its item 1 pixel in from either side of the edit field, and cuts it
    // there.
    constexpr int kComboTextMargin = 1;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    return field.width() - 2 * kComboTextMargin;
}

void FitFont(QWidget* control, const QStringList& texts, int available) {
    QFont font = control->font();
    if (font.pointSizeF() <= 0) return;  // a pixel-sized font: leave it
    while (Widest(font, texts) > available && font.pointSizeF() - 0.5 >= kSmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    if (font != control->font()) control->setFont(font);
}

void FitTexts(QWidget* control, const QStringList& texts) {
    GrowRight(control, Widest(control->font(), texts) - Room(control));
    FitFont(control, texts, Room(control));
}

void FitLabelsAndCombos(QWidget* dialog) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        const QSize hint = label->sizeHint();
        label->resize(std::max(label->width(), hint.width()),
                      std::max(label->height(), hint.height()));
    }
    const QList<QComboBox*> combos = dialog->findChildren<QComboBox*>();
    // Heights first: whether another control lies beside a combo box depends on them.
    for (QComboBox* combo : combos) combo->resize(combo->width(), combo->sizeHint().height());
    for (QComboBox* combo : combos) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        if (!items.isEmpty()) FitTexts(combo, items);
    }
}

}  // namespace korvel::halvex
