// The control panel on the simulated camera, with a recording stand-in for the rest of the
// viewer.
#include "panel/control_panel.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/device_control_panel.h"
#include "control_id.h"
#include "panel/panel_ids.h"
#include "panel_fixture.h"
#include "usb/sim_scenario.h"
#include "viewer_settings/parameter_file.h"

namespace korvel::halvex {
namespace {

namespace id = panel_id;
using namespace korvel::halvex::testing;

std::vector<std::pair<QString, int>> Items(QComboBox* combo) {
    std::vector<std::pair<QString, int>> items;
    for (int i = 0; i < combo->count(); ++i) {
        items.emplace_back(combo->itemText(i), combo->itemData(i).toInt());
    }
    return items;
}

// ---- Layout ----

int Du(int units, int base) {
    return (units * base + 2) / 4;
}  // MulDiv(units, bx, 4)
int DuY(int units) {
    return (units * 13 + 4) / 8;
}  // MulDiv(units, by, 8)

TEST_F(ControlPanelTest, LayoutFollowsTheTemplate) {
    Open();
    EXPECT_EQ(panel_->windowTitle(), "ZQ880 Control Panel");
    EXPECT_EQ(panel_->size(), QSize(Du(222, 6), DuY(347)));

    // Every control in tab order: id, kind, text, position and size in dialog units.
    enum Kind { kCombo, kEdit, kValueBox, kButton, kSlider };
    const struct {
        int id;
        Kind kind;
        const char* text;
        int x, y, w, h;
    } controls[] = {
        // Boxes whose texts would not fit are wider than the template's (AE, Zoom, Mirror,
        // WhiteBalance, the value boxes, "Continuous Shoot"); their neighbours moved along or
        // gave up width they do not need (Zoom Quality, Priority Setting, Number of shoot,
        // Shooting Interval, Shutter Speed, Flickerless, Still, the trackbars, the Red and Blue
        // labels), so that labels keep a gap between them too.
        {1015, kCombo, "", 7, 15, 92, 30},
        {1019, kCombo, "", 104, 15, 52, 30},
        {1038, kCombo, "", 160, 15, 52, 30},
        {1032, kEdit, "", 6, 43, 159, 14},
        {1031, kButton, "Browse...", 168, 43, 48, 15},
        {1004, kButton, "Movie", 13, 62, 62, 14},
        {1002, kButton, "Still", 79, 62, 60, 14},
        {1003, kButton, "Continuous Shoot", 144, 62, 72, 14},
        {1005, kCombo, "", 12, 96, 60, 30},
        {1006, kCombo, "", 80, 96, 60, 30},
        {1010, kCombo, "", 150, 96, 60, 30},
        {1007, kCombo, "", 12, 122, 58, 30},
        {1008, kCombo, "", 77, 122, 60, 30},
        {1023, kCombo, "", 144, 122, 72, 30},
        {1011, kCombo, "", 12, 148, 92, 30},
        {1009, kCombo, "", 108, 148, 52, 30},
        {1024, kCombo, "", 166, 148, 44, 30},
        {1033, kCombo, "", 12, 174, 60, 30},
        {1039, kCombo, "", 80, 174, 60, 30},
        {1021, kCombo, "", 150, 174, 60, 12},
        {1020, kSlider, "", 82, 190, 88, 12},
        {1030, kValueBox, "", 174, 189, 34, 14},
        {1013, kSlider, "", 82, 205, 88, 12},
        {1025, kValueBox, "", 174, 204, 34, 14},
        {1014, kSlider, "", 82, 225, 88, 12},
        {1026, kValueBox, "", 174, 224, 34, 14},
        {1016, kSlider, "", 82, 240, 88, 12},
        {1027, kValueBox, "", 174, 239, 34, 14},
        {1022, kCombo, "", 9, 264, 53, 30},
        {1017, kSlider, "", 82, 263, 88, 12},
        {1028, kValueBox, "", 174, 262, 34, 14},
        {1034, kButton, "1Push Auto", 7, 278, 50, 14},
        {1018, kSlider, "", 82, 278, 88, 12},
        {1029, kValueBox, "", 174, 277, 34, 14},
        {1036, kButton, "All Read", 14, 306, 50, 14},
        {1037, kButton, "All Write", 71, 306, 50, 14},
        {1040, kButton, "Load...", 14, 326, 50, 14},
        {1041, kButton, "Save...", 71, 326, 50, 14},
    };
    std::vector<int> tableOrder;
    for (const auto& c : controls) {
        tableOrder.push_back(c.id);
        QWidget* widget = FindControl(panel_.get(), c.id);
        ASSERT_NE(widget, nullptr) << c.id;
        const QRect expected(Du(c.x, 6), DuY(c.y), Du(c.w, 6), DuY(c.h));
        EXPECT_EQ(widget->pos(), expected.topLeft()) << c.id;
        // Wider only where a font wider than DejaVu Sans needs it (and the panel has room).
        EXPECT_GE(widget->width(), expected.width()) << c.id;
        switch (c.kind) {
            case kCombo: {
                auto* combo = qobject_cast<QComboBox*>(widget);
                ASSERT_NE(combo, nullptr) << c.id;
                EXPECT_FALSE(combo->isEditable()) << c.id;
                EXPECT_EQ(combo->height(), combo->sizeHint().height()) << c.id;
                break;
            }
            case kEdit:
            case kValueBox: {
                auto* edit = qobject_cast<QLineEdit*>(widget);
                ASSERT_NE(edit, nullptr) << c.id;
                EXPECT_EQ(edit->height(), expected.height()) << c.id;
                EXPECT_EQ(edit->alignment() & Qt::AlignRight,
                          c.kind == kValueBox ? Qt::AlignRight : Qt::Alignment())
                    << c.id;
                break;
            }
            case kButton: {
                auto* button = qobject_cast<QPushButton*>(widget);
                ASSERT_NE(button, nullptr) << c.id;
                EXPECT_EQ(button->text(), c.text) << c.id;
                EXPECT_EQ(button->isCheckable(), c.id == id::kMovie) << c.id;
                EXPECT_EQ(button->height(), expected.height()) << c.id;
                break;
            }
            case kSlider: {
                auto* slider = qobject_cast<QSlider*>(widget);
                ASSERT_NE(slider, nullptr) << c.id;
                EXPECT_EQ(slider->orientation(), Qt::Horizontal) << c.id;
                EXPECT_EQ(slider->tickPosition(), QSlider::NoTicks) << c.id;
                EXPECT_EQ(slider->height(), expected.height()) << c.id;
                break;
            }
        }
    }

    // The Tab key visits the controls in the template's order.
    std::vector<int> tabOrder;
    for (QWidget* w = panel_->nextInFocusChain(); w != panel_.get(); w = w->nextInFocusChain()) {
        if (ControlIdOf(w) != 0 && (w->focusPolicy() & Qt::TabFocus))
            tabOrder.push_back(ControlIdOf(w));
    }
    EXPECT_EQ(tabOrder, tableOrder);

    // Every label and static text is there, whole.
    QStringList texts;
    for (QLabel* label : panel_->findChildren<QLabel*>()) {
        texts << label->text();
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
    }
    texts.sort();
    QStringList expectedTexts = {"Zoom",
                                 "Zoom Quality",
                                 "Priority Setting",
                                 "Data folder",
                                 "Sensor Size",
                                 "DVI Resolution",
                                 "Image Quality",
                                 "Number of shoot",
                                 "Shooting Interval",
                                 "Mirror",
                                 "AE",
                                 "Shutter Speed",
                                 "Flickerless",
                                 "AGC",
                                 "BLC",
                                 "Auto Contrast",
                                 "AE Target",
                                 "GAIN",
                                 "Sharpness",
                                 "Color Density",
                                 "Red",
                                 "Blue",
                                 "ZQ880 Viewer v1.03"};
    expectedTexts.sort();
    EXPECT_EQ(texts, expectedTexts);
    // No text is cut, and none is made smaller to fit: every button, value box and combo box
    // shows all its texts whole in the panel's own font.
    const qreal panelPoints = panel_->font().pointSizeF();
    for (QPushButton* button : panel_->findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        const int room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        QStringList shown = {button->text()};
        if (ControlIdOf(button) == id::kMovie) shown << "Stop";
        for (const QString& text : shown) {
            EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(text), room)
                << text.toStdString();
        }
        EXPECT_EQ(button->font().pointSizeF(), panelPoints) << button->text().toStdString();
    }
    for (int boxId = id::kFirstValueBox; boxId <= id::kLastValueBox; ++boxId) {
        QLineEdit* box = Box(boxId);
        QStyleOptionFrame frame;
        frame.initFrom(box);
        frame.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box);
        const int room =
            box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box).width() - 5;
        QStringList shown;
        if (boxId == id::kGainBox) {
            for (const std::string& label : panel_->GainLabelTexts()) {
                shown << QString::fromStdString(label);
            }
        } else {
            shown << "255";
        }
        for (const QString& text : shown) {
            EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(text), room)
                << boxId << " " << text.toStdString();
        }
        EXPECT_EQ(box->font().pointSizeF(), panelPoints) << boxId;
    }
    for (QComboBox* combo : panel_->findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        // The closed box draws its item 1 pixel in from either side of its edit field.
        const int room =
            combo->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .width() -
            2;
        for (int i = 0; i < combo->count(); ++i) {
            EXPECT_LE(QFontMetrics(combo->font()).horizontalAdvance(combo->itemText(i)), room)
                << ControlIdOf(combo) << " " << combo->itemText(i).toStdString();
        }
        EXPECT_EQ(combo->font().pointSizeF(), panelPoints) << ControlIdOf(combo);
    }
    // Nothing grew into a neighbour: no two controls or labels overlap (a group box holds its
    // own), and all stay inside the panel.
    const auto children = panel_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* a : children) {
        EXPECT_TRUE(panel_->rect().contains(a->geometry())) << a->objectName().toStdString();
        for (QWidget* b : children) {
            if (a == b || qobject_cast<QGroupBox*>(a) || qobject_cast<QGroupBox*>(b)) continue;
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << a->objectName().toStdString() << " and " << b->objectName().toStdString();
        }
    }

    const auto groups = panel_->findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->title(), "WhiteBalance");
    EXPECT_EQ(groups[0]->geometry(), QRect(Du(7, 6), DuY(252), Du(209, 6), DuY(42)));
}

// ---- Item lists and labels ----

TEST_F(ControlPanelTest, ItemListsAndGainLabels) {
    Open();
    using List = std::vector<std::pair<QString, int>>;
    const struct {
        int id;
        List items;
    } lists[] = {
        {id::kFlickerless, {{"OFF", 0}, {"50Hz", 2}, {"60Hz", 1}}},
        {id::kZoomQuality, {{"High", 7}, {"Normal", 3}, {"Speed", 5}}},
        {id::kAe, {{"Full photometric", 1}, {"Center photometric", 2}, {"OFF", 0}}},
        {id::kMirror, {{"Normal", 0}, {"H Flip", 1}, {"V Flip", 2}, {"H Flip & V Flip", 3}}},
        {id::kDviResolution, {{"1080p", 3}, {"1080i", 2}, {"720p", 1}, {"XGA", 0}}},
        {id::kSensorSize, {{"1080p", 3}, {"XGA", 1}}},
        {id::kZoom, {{"100%", 0}, {"75%", 1}, {"50%", 2}, {"Show whole image", 3}}},
        {id::kPriority, {{"Camera", 0}, {"PC", 1}}},
    };
    for (const auto& list : lists) EXPECT_EQ(Items(Combo(list.id)), list.items) << list.id;

    QComboBox* count = Combo(id::kStillCount);
    ASSERT_EQ(count->count(), 10);
    EXPECT_EQ(count->itemText(0), "1");
    EXPECT_EQ(count->itemText(9), "10");
    QComboBox* interval = Combo(id::kStillInterval);
    ASSERT_EQ(interval->count(), 10);
    EXPECT_EQ(interval->itemText(0), "0.1 sec");
    EXPECT_EQ(interval->itemText(8), "0.9 sec");
    EXPECT_EQ(interval->itemText(9), "1.0 sec");
    EXPECT_EQ(Items(Combo(id::kImageQuality)), (List{{"Normal", 0}, {"High", 0}}));

    const std::pair<int, const char*> labels[] = {
        {0, "0.0db"}, {15, "7.5db"}, {36, "18.0db"}, {37, "19.0db"}, {66, "48.0db"}};
    for (const auto& [index, text] : labels) EXPECT_EQ(panel_->GainLabelTexts()[index], text);
}

TEST_F(ControlPanelTest, ShutterListBySensorSize) {
    const struct {
        std::int32_t sensor_size;
        int items;
        const char* first;
        int firstValue;
    } cases[] = {{3, 14, "1/30", 3}, {1, 11, "1/60", 6}};
    for (const auto& c : cases) {
        settings_.sensor_size_code = c.sensor_size;
        Open();
        QComboBox* shutter = Combo(id::kShutterSpeed);
        ASSERT_EQ(shutter->count(), c.items) << c.sensor_size;
        EXPECT_EQ(shutter->itemText(0), c.first);
        EXPECT_EQ(shutter->itemData(0).toInt(), c.firstValue);
        EXPECT_EQ(shutter->itemText(c.items - 1), "1/20000");
        EXPECT_EQ(shutter->itemData(c.items - 1).toInt(), 16);
        // The camera's 1/100 (read at start) is on both lists.
        EXPECT_EQ(shutter->currentText(), "1/100");
    }
}

// ---- Value boxes and trackbars ----

TEST_F(ControlPanelTest, EnterInAValueBoxAppliesIt) {
    Open();
    const struct {
        int box;
        const char* text;
        int position;  // trackbar, setting and box
        int device, address, byte;
    } cases[] = {
        {id::kSharpnessBox, "100", 63, 1, 147, 0},
        {id::kColorDensityBox, "0", 1, 1, 151, 0},  // below the range: clamped to 1
        {id::kAeTargetBox, "abc", 0, 1, 116, 0},    // no number reads as 0
        {id::kRedBox, "-5", 0, 1, 61, 0},
        {id::kBlueBox, "200", 200, 1, 61, 1},
        {id::kSharpnessBox, "99999999999", 0, 1, 147, 0},
    };
    for (const auto& c : cases) {
        Bus().ClearLog();
        TypeAndEnter(c.box, c.text);
        const ControlRow* row = FindRowByValueBox(c.box);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Slider(row->control_id)->value(), c.position) << c.text;
        EXPECT_EQ(Box(c.box)->text(), QString::number(c.position)) << c.text;
        EXPECT_EQ(Bus().PeekRegister(c.device, c.address, c.byte), c.position) << c.text;
    }
    EXPECT_EQ(settings_.sharpness, 0);
    EXPECT_EQ(settings_.color_density, 1);
    EXPECT_EQ(settings_.ae_target, 0);
    EXPECT_EQ(settings_.red_level, 0);
    EXPECT_EQ(settings_.blue_level, 200);
    // Enter applies the box but never ends the panel.
    QSignalSpy finished(panel_.get(), &QDialog::finished);
    TypeAndEnter(id::kSharpnessBox, "100");
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(settings_.sharpness, 63);
}

TEST_F(ControlPanelTest, GainBoxTakesOnlyGainLabels) {
    Open();
    TypeAndEnter(id::kGainBox, "7.5db");
    EXPECT_EQ(settings_.gain_index, 15);
    EXPECT_EQ(Slider(id::kGain)->value(), 15);
    EXPECT_EQ(Box(id::kGainBox)->text(), "7.5db");
    std::int32_t gain = -1;
    ASSERT_EQ(Korvel_GetGain(&gain), 0);
    EXPECT_EQ(gain, 15);
    EXPECT_EQ(Bus().PeekRegister(1, 55), 0x54);  // the gain table's entry 15

    // No label: the gain stays, goes to the camera again and its label comes back.
    Bus().ClearLog();
    TypeAndEnter(id::kGainBox, "7.5");
    EXPECT_EQ(settings_.gain_index, 15);
    EXPECT_EQ(Slider(id::kGain)->value(), 15);
    EXPECT_EQ(Box(id::kGainBox)->text(), "7.5db");
    EXPECT_EQ(RegisterWrites(), (std::vector<std::pair<int, int>>{{1, 55}}));
}

TEST_F(ControlPanelTest, LeavingAValueBoxAppliesIt) {
    Open();
    QLineEdit* box = Box(id::kSharpnessBox);
    box->setText("40");
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(box, &popup);  // a context menu: the box is not left
    EXPECT_NE(settings_.sharpness, 40);

    QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &tab);
    EXPECT_EQ(settings_.sharpness, 40);
    EXPECT_EQ(Slider(id::kSharpness)->value(), 40);
    EXPECT_EQ(Bus().PeekRegister(1, 147), 40);

    // The same through real focus changes.
    panel_->show();
    panel_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
    QLineEdit* gain = Box(id::kGainBox);
    gain->setFocus();
    gain->setText("19.0db");
    Box(id::kRedBox)->setFocus();
    EXPECT_EQ(settings_.gain_index, 37);
}

TEST_F(ControlPanelTest, TrackbarsSendEveryStep) {
    settings_.priority = 1;  // keep the panel's levels
    settings_.red_level = 100;
    settings_.blue_level = 150;
    settings_.sharpness = 30;
    Open();
    Bus().ClearLog();

    // Setting positions from code sends nothing.
    panel_->ShowAllSettings();
    Slider(id::kGain)->setValue(10);
    EXPECT_TRUE(RegisterWrites().empty());

    // Red sends both levels.
    Slider(id::kRed)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(settings_.red_level, 101);
    EXPECT_EQ(Box(id::kRedBox)->text(), "101");
    EXPECT_EQ(Bus().PeekRegister(1, 61, 0), 101);
    EXPECT_EQ(Bus().PeekRegister(1, 61, 1), 150);

    // As on the platform's trackbar: Up and PageUp lower, Down and PageDown raise.
    QSlider* sharp = Slider(id::kSharpness);
    const struct {
        Qt::Key key;
        int expected;
    } keys[] = {{Qt::Key_Up, 29},       {Qt::Key_PageUp, 17}, {Qt::Key_Down, 18},
                {Qt::Key_PageDown, 30}, {Qt::Key_Home, 0},    {Qt::Key_End, 63}};
    for (const auto& k : keys) {
        QTest::keyClick(sharp, k.key);
        EXPECT_EQ(sharp->value(), k.expected) << k.key;
        EXPECT_EQ(settings_.sharpness, k.expected) << k.key;
        EXPECT_EQ(Bus().PeekRegister(1, 147), k.expected) << k.key;
    }

    // A drag: each move, then the release once more.
    Bus().ClearLog();
    sharp->setSliderDown(true);
    sharp->setSliderPosition(20);
    sharp->setSliderPosition(21);
    sharp->setSliderDown(false);
    const std::vector<std::pair<int, int>> threeSharpness(3, {1, 147});
    EXPECT_EQ(RegisterWrites(), threeSharpness);
    EXPECT_EQ(settings_.sharpness, 21);
    EXPECT_EQ(Box(id::kSharpnessBox)->text(), "21");
}

// The wheel turned over a control changes it only when the user works in it (it has the focus);
// passing over one on the way elsewhere changes nothing, in the panel or in the camera. Events
// as the window system delivers them (spontaneous): Qt hands the focus to a control that takes
// it from the wheel before the control sees the event.
TEST_F(ControlPanelTest, WheelChangesOnlyTheFocusedControl) {
    const struct {
        const char* name;
        int control_id;
        bool focused;
    } cases[] = {
        {"Mirror", id::kMirror, false},
        {"Sensor Size", id::kSensorSize, false},
        {"Zoom", id::kZoom, false},
        {"Sharpness", id::kSharpness, false},
        {"AE Target", id::kAeTarget, false},
        {"Mirror, focused", id::kMirror, true},
        {"Sharpness, focused", id::kSharpness, true},
    };
    for (const auto& c : cases) {
        ResetViewerSettings(settings_);
        settings_.priority = 1;  // the panel's values, written to the camera at start
        settings_.mirror_mode = 1;
        Open();
        panel_->show();
        panel_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
        QWidget* control = FindControl(panel_.get(), c.control_id);
        ASSERT_NE(control, nullptr);
        QWidget* focus = c.focused ? control : Box(id::kDataFolder);
        focus->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == focus; }));
        auto* combo = qobject_cast<QComboBox*>(control);
        auto* slider = qobject_cast<QSlider*>(control);
        const int before = combo ? combo->currentIndex() : slider->value();
        const auto settingsBefore = EncodeParameterFile(settings_);
        host_.calls.clear();
        Bus().ClearLog();

        const QPointF at = QRectF(control->rect()).center();
        QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(control, &wheel);

        const int after = combo ? combo->currentIndex() : slider->value();
        EXPECT_EQ(QApplication::focusWidget(), focus) << c.name;
        if (c.focused) {
            EXPECT_NE(after, before) << c.name;
            EXPECT_FALSE(RegisterWrites().empty()) << c.name;
            EXPECT_NE(EncodeParameterFile(settings_), settingsBefore) << c.name;
        } else {
            EXPECT_EQ(after, before) << c.name;
            EXPECT_TRUE(RegisterWrites().empty()) << c.name;
            EXPECT_TRUE(host_.calls.empty()) << c.name;
            EXPECT_EQ(EncodeParameterFile(settings_), settingsBefore) << c.name;
        }
        panel_.reset();
    }
}

// ---- The way to the device control panel ----

// Gives a test the text a menu shows for an entry (initStyleOption is protected).
struct MenuEntryText : QMenu {
    static QString Of(const QMenu* menu, const QAction* action) {
        QStyleOptionMenuItem option;
        (menu->*(&MenuEntryText::initStyleOption))(&option, action);
        return option.text;
    }
};

// The panel has no control for the device control panel: a right-click on the panel shows an
// entry naming the shortcut, and the panel's background says both as a tool tip (the controls
// keep theirs to themselves).
TEST_F(ControlPanelTest, DeviceControlPanelIsExplainedOnThePanel) {
    Open();
    panel_->show();
    panel_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));

    // A point of the panel's own background.
    QPoint background(-1, -1);
    for (int y = 2; y < panel_->height() && background.x() < 0; y += 3) {
        for (int x = 2; x < panel_->width(); x += 3) {
            if (!panel_->childAt(x, y)) {
                background = {x, y};
                break;
            }
        }
    }
    ASSERT_GE(background.x(), 0);

    QString entry;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        entry = MenuEntryText::Of(menu, menu->actions()[0]);
        menu->actions()[0]->trigger();
        menu->close();
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, background,
                                 panel_->mapToGlobal(background));
    QApplication::sendEvent(panel_.get(), &rightClick);
    EXPECT_EQ(entry, "Device Control Panel...\tCtrl+D");
    EXPECT_EQ(panel_->findChildren<DeviceControlPanel*>().size(), 1);

    auto* versionLabel = panel_->findChild<QLabel*>("versionLabel");
    ASSERT_NE(versionLabel, nullptr);
    const struct {
        const char* name;
        QWidget* widget;
        QPoint at;  // in the widget
        bool tip;
    } places[] = {
        {"background", panel_.get(), background, true},
        {"label", versionLabel, versionLabel->rect().center(), true},
        {"combo box", Combo(id::kMirror), Combo(id::kMirror)->rect().center(), false},
        {"trackbar", Slider(id::kSharpness), Slider(id::kSharpness)->rect().center(), false},
        {"button", Button(id::kStill), Button(id::kStill)->rect().center(), false},
    };
    for (const auto& place : places) {
        QToolTip::hideText();  // after a short delay
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        QHelpEvent help(QEvent::ToolTip, place.at, place.widget->mapToGlobal(place.at));
        QApplication::sendEvent(place.widget, &help);
        EXPECT_EQ(QToolTip::isVisible(), place.tip) << place.name;
        if (place.tip) {
            EXPECT_TRUE(QToolTip::text().contains("Device Control Panel")) << place.name;
            EXPECT_TRUE(QToolTip::text().contains("Ctrl+D")) << place.name;
            EXPECT_TRUE(QToolTip::text().contains("right-click")) << place.name;
        }
    }
    QToolTip::hideText();
}

// ---- Start: synchronisation with the camera ----

TEST_F(ControlPanelTest, PriorityPcWritesTheSettingsAndSavesThem) {
    settings_.priority = 1;
    settings_.still_count_index = 4;
    settings_.still_interval_index = 2;
    settings_.shutter_speed_code = 13;
    settings_.ae_mode = 0;
    settings_.agc_mode = 1;
    settings_.ae_target = 90;
    settings_.flickerless_mode = 2;
    settings_.gain_index = 20;
    settings_.blc_mode = 1;
    settings_.mirror_mode = 3;
    settings_.auto_contrast_mode = 2;
    settings_.white_balance_mode = 0;
    settings_.red_level = 100;
    settings_.blue_level = 150;
    settings_.dvi_resolution_code = 2;
    settings_.sharpness = 50;
    settings_.color_density = 70;
    Open();

    const std::vector<std::pair<int, int>> order = {
        {0, 2},             // still count
        {0, 3},             // still interval
        {2, 16},            // shutter
        {1, 48},  {1, 52},  // AE
        {1, 116},           // AE target
        {1, 48},            // flickerless
        {1, 48},  {1, 52},  // AGC: only with AE mode 0
        {1, 55},            // gain
        {1, 57},            // BLC
        {1, 202},           // mirror
        {1, 95},            // auto contrast
        {1, 60},  {1, 63},  // white balance mode
        {1, 61},            // levels
        {2, 18},            // DVI
        {1, 147},           // sharpness
        {1, 151},           // colour density
        {2, 19},            // save
    };
    EXPECT_EQ(RegisterWrites(), order);
    // The panel waited for the save to end.
    const auto log = Bus().Log();
    ASSERT_FALSE(log.empty());
    const auto& last = log.back();
    EXPECT_EQ(last.bRequest, kDeviceRead);
    EXPECT_EQ(last.wValue, 2);
    EXPECT_EQ(last.wIndex, 19);
    EXPECT_EQ(last.data, std::vector<uint8_t>(1, 0));

    // The panel's settings stay and are shown.
    EXPECT_EQ(settings_.sharpness, 50);
    EXPECT_EQ(settings_.still_count_index, 4);
    EXPECT_EQ(Combo(id::kShutterSpeed)->currentText(), "1/1000");
    EXPECT_EQ(Combo(id::kStillCount)->currentText(), "5");
    EXPECT_EQ(Box(id::kGainBox)->text(), "10.0db");

    // The camera kept them over power-off.
    Bus().Unplug();
    Bus().Replug();
    EXPECT_EQ(Bus().PeekRegister(1, 147), 50);
    EXPECT_EQ(Bus().PeekRegister(2, 16), 13);
    EXPECT_EQ(Bus().PeekRegister(0, 2, 1), 4);
    EXPECT_EQ(Bus().PeekRegister(1, 61, 1), 150);
}

TEST_F(ControlPanelTest, PriorityCameraTakesTheCamerasSettings) {
    ASSERT_EQ(Korvel_SetStillCount(4), 0);
    ASSERT_EQ(Korvel_SetStillTimer(3), 0);
    ASSERT_EQ(Korvel_SetShutterSpeed(13), 0);
    ASSERT_EQ(Korvel_SetAE(1), 0);
    ASSERT_EQ(Korvel_SetAGC(1), 0);
    ASSERT_EQ(Korvel_SetFlickerless(2), 0);
    ASSERT_EQ(Korvel_SetAETarget(90), 0);
    ASSERT_EQ(Korvel_SetBacklightingAdjustment(1), 0);
    ASSERT_EQ(Korvel_SetMirror(1, 0), 0);
    ASSERT_EQ(Korvel_SetAutoContrast(3), 0);
    ASSERT_EQ(Korvel_SetAWB(2), 0);
    ASSERT_EQ(Korvel_SetDVIResolution(1), 0);
    ASSERT_EQ(Korvel_SetGain(20), 0);
    ASSERT_EQ(Korvel_SetSharp(50), 0);
    ASSERT_EQ(Korvel_SetColorDensity(70), 0);
    ASSERT_EQ(Korvel_SetWB(100, 150), 0);
    Bus().ClearLog();

    settings_.priority = 0;
    Open();

    EXPECT_TRUE(RegisterWrites().empty());
    EXPECT_EQ(settings_.still_count_index, 3);
    EXPECT_EQ(settings_.still_interval_index, 2);
    EXPECT_EQ(settings_.shutter_speed_code, 13);
    EXPECT_EQ(settings_.agc_mode, 1);
    EXPECT_EQ(settings_.ae_mode, 0);  // AGC on: AE shows "OFF" whatever the camera's AE mode
    EXPECT_EQ(settings_.flickerless_mode, 2);
    EXPECT_EQ(settings_.ae_target, 90);
    EXPECT_EQ(settings_.blc_mode, 1);
    EXPECT_EQ(settings_.mirror_mode, 1);
    EXPECT_EQ(settings_.auto_contrast_mode, 3);
    EXPECT_EQ(settings_.white_balance_mode, 2);
    EXPECT_EQ(settings_.dvi_resolution_code, 1);
    EXPECT_EQ(settings_.gain_index, 20);
    EXPECT_EQ(settings_.sharpness, 50);
    EXPECT_EQ(settings_.color_density, 70);
    EXPECT_EQ(settings_.red_level, 100);
    EXPECT_EQ(settings_.blue_level, 150);

    EXPECT_EQ(Combo(id::kAe)->currentText(), "OFF");
    EXPECT_EQ(Combo(id::kShutterSpeed)->currentText(), "1/1000");
    EXPECT_EQ(Combo(id::kStillCount)->currentText(), "4");
    EXPECT_EQ(Combo(id::kStillInterval)->currentText(), "0.3 sec");
    EXPECT_EQ(Combo(id::kWhiteBalance)->currentText(), "AWB Full");
    EXPECT_EQ(Box(id::kSharpnessBox)->text(), "50");
    EXPECT_EQ(Box(id::kGainBox)->text(), "10.0db");
}

TEST_F(ControlPanelTest, NoCameraNoSynchronisation) {
    Bus().Unplug();
    ASSERT_TRUE(korvel::testing::WaitFor([] { return !korvel::testing::Connected(); }));
    for (std::int32_t priority : {0, 1}) {
        settings_.priority = priority;
        settings_.sharpness = 44;
        settings_.still_count_index = 6;
        Open();
        EXPECT_EQ(settings_.sharpness, 44);
        EXPECT_EQ(settings_.still_count_index, 6);
        EXPECT_EQ(Box(id::kSharpnessBox)->text(), "44");
        EXPECT_EQ(Combo(id::kStillCount)->currentText(), "7");
    }
}

// A control transfer that fails at start-up is tried again. A setting that still does not read
// keeps its previous value and the user is told; the settings after it are read all the same.
TEST_F(ControlPanelTest, StartUpReadOutlastsFailedTransfers) {
    ASSERT_EQ(Korvel_SetStillCount(4), 0);
    ASSERT_EQ(Korvel_SetSharp(50), 0);
    ASSERT_EQ(Korvel_SetWB(100, 150), 0);
    struct Case {
        int failures;  // of the first control transfers, the still count's read
        bool still_count_read;
    };
    for (const Case& c : {Case{1, true}, Case{kCameraSyncTries, false}}) {
        SCOPED_TRACE(c.failures);
        settings_.priority = 0;
        settings_.still_count_index = 6;
        settings_.sharpness = 36;
        settings_.red_level = 121;
        messages_.clear();
        Bus().FailNextControlTransfers(c.failures);
        Open();
        EXPECT_EQ(settings_.still_count_index, c.still_count_read ? 3 : 6);
        EXPECT_EQ(Combo(id::kStillCount)->currentText(), c.still_count_read ? "4" : "7");
        EXPECT_EQ(settings_.sharpness, 50);
        EXPECT_EQ(Box(id::kSharpnessBox)->text(), "50");
        EXPECT_EQ(settings_.red_level, 100);
        EXPECT_EQ(settings_.blue_level, 150);
        if (c.still_count_read) {
            EXPECT_TRUE(messages_.empty());
        } else {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0].icon, QMessageBox::Warning);
            EXPECT_TRUE(
                messages_[0].text.contains("could not be read from the camera: number of shoot."))
                << messages_[0].text.toStdString();
        }
    }
}

// With priority "PC" a failed transfer is tried again; a still count that never goes through
// sends nothing else, and the user is told that the camera did not store the settings.
TEST_F(ControlPanelTest, StartUpWriteOutlastsAFailedTransfer) {
    for (const int failures : {1, kCameraSyncTries}) {
        SCOPED_TRACE(failures);
        const bool sent = failures < kCameraSyncTries;
        Bus().ClearLog();
        settings_.priority = 1;
        settings_.sharpness = 40 + failures;
        messages_.clear();
        Bus().FailNextControlTransfers(failures);
        Open();
        EXPECT_EQ(Bus().PeekRegister(1, 147) == 40 + failures, sent);
        EXPECT_EQ(BytesWrittenTo(1, 147).empty(), !sent);
        if (sent) {
            EXPECT_TRUE(messages_.empty());
        } else {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_TRUE(
                messages_[0].text.contains("could not be sent to the camera: still-count 1."))
                << messages_[0].text.toStdString();
            EXPECT_TRUE(messages_[0].text.contains("did not store"));
        }
    }
}

// A slow camera holds no window: the panel is there at once, its controls disabled and the wait
// cursor up while the synchronisation runs behind it, and closing it ends the synchronisation
// after the call under way instead of after all of them.
TEST_F(ControlPanelTest, ASlowCameraSynchronisesBehindAnOpenPanel) {
    std::string error;
    const auto slow = korvel::sim::ParseScenario("slow-control=200ms", "", &error);
    ASSERT_TRUE(slow) << error;
    ASSERT_EQ(Korvel_SetSharp(50), 0);
    Bus().SetScenario(*slow);
    Bus().ClearLog();
    settings_.priority = 0;
    panel_ = std::make_unique<ControlPanel>(host_, settings_);
    panel_->SetPlatform(RecordingPlatform());
    panel_->show();
    EXPECT_TRUE(panel_->CameraSyncRunning());
    EXPECT_EQ(settings_.sharpness, 36);  // not read yet: the panel did not wait for it
    for (int control : {id::kAe, id::kAllRead, id::kSharpness, id::kStill}) {
        EXPECT_FALSE(FindControl<QWidget>(panel_.get(), control)->isEnabled()) << control;
    }
    const QCursor* cursor = QGuiApplication::overrideCursor();
    EXPECT_TRUE(cursor && cursor->shape() == Qt::WaitCursor);
    // Some of the reads went through meanwhile, and the window took its events.
    QTest::qWait(500);
    panel_->close();
    EXPECT_FALSE(panel_->CameraSyncRunning());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    std::size_t reads = 0;
    for (const auto& r : Bus().Log()) reads += r.bRequest == kDeviceRead ? 1 : 0;
    EXPECT_GT(reads, 0u);
    EXPECT_LT(reads, 16u) << "closing waited for every read";
    Bus().SetScenario({});

    // Without the slow camera the same start ends with the camera's values shown and the
    // controls back as the settings want them.
    Open();
    EXPECT_EQ(settings_.sharpness, 50);
    EXPECT_TRUE(Combo(id::kAe)->isEnabled());
    EXPECT_TRUE(Button(id::kAllRead)->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- Values on no list ----

TEST_F(ControlPanelTest, ValuesOnNoListLeaveTheBoxesEmpty) {
    settings_.priority = 1;  // still count 58 is refused: nothing reaches the camera
    settings_.zoom_mode = 9;
    settings_.still_count_index = 57;
    settings_.still_interval_index = -1;
    settings_.image_quality = 2;
    settings_.shutter_speed_code = 0;
    settings_.mirror_mode = -3;
    settings_.gain_index = 500;
    settings_.color_density = 0;
    Open();

    for (int combo : {id::kZoom, id::kStillCount, id::kStillInterval, id::kImageQuality,
                      id::kShutterSpeed, id::kMirror}) {
        EXPECT_EQ(Combo(combo)->currentIndex(), -1) << combo;
    }
    EXPECT_EQ(Slider(id::kGain)->value(), 66);
    EXPECT_EQ(Box(id::kGainBox)->text(), "48.0db");
    EXPECT_EQ(Box(id::kColorDensityBox)->text(), "1");
    EXPECT_TRUE(RegisterWrites().empty());
    // The settings keep their values, to be written back unchanged.
    EXPECT_EQ(settings_.zoom_mode, 9);
    EXPECT_EQ(settings_.still_count_index, 57);
    EXPECT_EQ(settings_.still_interval_index, -1);
    EXPECT_EQ(settings_.image_quality, 2);
    EXPECT_EQ(settings_.shutter_speed_code, 0);
    EXPECT_EQ(settings_.mirror_mode, -3);
    EXPECT_EQ(settings_.gain_index, 500);
    EXPECT_EQ(settings_.color_density, 0);

    // A value on no list keeps the selection a box already has.
    settings_.shutter_speed_code = 13;
    panel_->ShowTableSettings();
    settings_.shutter_speed_code = 0;
    panel_->ShowTableSettings();
    EXPECT_EQ(Combo(id::kShutterSpeed)->currentText(), "1/1000");
}

TEST_F(ControlPanelTest, ExtremePositionsReachNoCamera) {
    for (std::int32_t index : {std::numeric_limits<std::int32_t>::max(), -1}) {
        settings_.priority = 1;
        settings_.still_count_index = index;
        Open();
        EXPECT_TRUE(RegisterWrites().empty()) << index;
        EXPECT_EQ(settings_.still_count_index, index);
        EXPECT_EQ(Combo(id::kStillCount)->currentIndex(), -1);
    }
}

TEST_F(ControlPanelTest, CameraValuesOnNoList) {
    Bus().PokeRegister(0, 2, 56, 1);  // still count 57
    Bus().PokeRegister(2, 16, 0);     // shutter code 0
    settings_.priority = 0;
    Open();
    EXPECT_EQ(settings_.still_count_index, 56);
    EXPECT_EQ(settings_.shutter_speed_code, 0);
    EXPECT_EQ(Combo(id::kStillCount)->currentIndex(), -1);
    EXPECT_EQ(Combo(id::kShutterSpeed)->currentIndex(), -1);
}

// ---- Enabled states ----

TEST_F(ControlPanelTest, UpdateEnables) {
    Open();
    const int ids[] = {id::kRed,          id::kBlue, id::kWhiteBalance, id::kOnePushAuto, id::kGain,
                       id::kShutterSpeed, id::kAgc,  id::kFlickerless,  id::kAeTarget,    id::kBlc};
    const struct {
        std::int32_t ae, agc, wb;
        std::vector<bool> enabled;  // in the order of ids
    } cases[] = {
        {0, 0, 0, {true, true, true, true, true, true, true, false, false, false}},
        {1, 0, 0, {true, true, true, true, false, false, false, true, true, true}},
        {0, 1, 0, {true, true, true, true, false, true, true, false, true, true}},
        {2, 1, 1, {false, false, true, false, false, false, false, true, true, true}},
        {0, 0, 2, {false, false, true, false, true, true, true, false, false, false}},
    };
    for (const auto& c : cases) {
        settings_.ae_mode = c.ae;
        settings_.agc_mode = c.agc;
        settings_.white_balance_mode = c.wb;
        panel_->UpdateEnables();
        for (std::size_t i = 0; i < std::size(ids); ++i) {
            EXPECT_EQ(FindControl(panel_.get(), ids[i])->isEnabled(), c.enabled[i])
                << "AE " << c.ae << " AGC " << c.agc << " WB " << c.wb << " control " << ids[i];
        }
        for (int box = id::kFirstValueBox; box <= id::kLastValueBox; ++box) {
            EXPECT_TRUE(Box(box)->isEnabled());
        }
    }

    // Every command ends with it, also one that does nothing else.
    settings_.ae_mode = 1;
    panel_->Command(id::kDataFolder, 0x300);
    EXPECT_TRUE(Combo(id::kFlickerless)->isEnabled());
    settings_.ae_mode = 0;
    emit Combo(id::kZoom)->activated(0);
    EXPECT_FALSE(Combo(id::kFlickerless)->isEnabled());
}

// ---- Closing ----

TEST_F(ControlPanelTest, ClosingEndsThePanelOnce) {
    const struct {
        bool recording;
        std::vector<std::string> calls;
    } cases[] = {
        {false, {"PostCloseLiveWindow"}},
        {true, {"StopRecordingThread", "PostCloseLiveWindow"}},
    };
    for (const auto& c : cases) {
        host_.calls.clear();
        host_.recording = c.recording;
        Open();
        panel_->show();
        QSignalSpy finished(panel_.get(), &QDialog::finished);

        // Neither keys nor reject() end it.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(panel_.get(), key);
        }
        panel_->reject();
        EXPECT_TRUE(panel_->isVisible());
        EXPECT_EQ(finished.count(), 0);

        EXPECT_TRUE(panel_->close());
        EXPECT_FALSE(panel_->isVisible());
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
        EXPECT_EQ(host_.calls, c.calls);

        panel_->close();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(host_.calls, c.calls);
    }
}

}  // namespace
}  // namespace korvel::halvex
