// The device control panel on the simulated camera: its layout, the register units with their
// number boxes and bank selection, the communication error box, and register scripts run from
// it. Every register request the camera received is checked from its request log.
#include "console/device_control_panel.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control_id.h"
#include "korvel_api.h"
#include "register_script/register_script.h"
#include "sim_fixture.h"

namespace korvel::halvex {
namespace {

using korvel::testing::Bus;

constexpr std::uint8_t kRegisterRead = 24;
constexpr std::uint8_t kRegisterWrite = 25;

constexpr int kKx3Address = 1043, kKx3Data = 1044, kKx3Read = 1045, kKx3Write = 1046;
constexpr int kResAddress = 1051, kResData = 1052, kResRead = 1053, kResWrite = 1054;
constexpr int kBank = 1055, kLoadScript = 1056, kOutput = 1057;

// A register request as the camera saw it; `data` is the data stage either way.
struct Request {
    std::uint8_t code;
    std::uint16_t device, address;
    std::vector<std::uint8_t> data;
    bool operator==(const Request&) const = default;
};

void PrintTo(const Request& r, std::ostream* os) {
    *os << (r.code == kRegisterRead ? "read" : "write") << " dev " << r.device << " addr 0x"
        << std::hex << r.address << " data";
    for (auto b : r.data) *os << " " << static_cast<int>(b);
}

std::vector<Request> RegisterRequests() {
    std::vector<Request> requests;
    for (const auto& r : Bus().Log()) {
        if (r.bRequest == kRegisterRead || r.bRequest == kRegisterWrite) {
            requests.push_back({r.bRequest, r.wValue, r.wIndex, r.data});
        }
    }
    return requests;
}

// Polls for top-level dialogs of type T (message boxes, file choosers) while a nested loop waits
// in them, and hands each visible one to `answer`, once per poll until it goes away.
template <typename T>
class DialogWatcher {
  public:
    explicit DialogWatcher(std::function<void(T*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<T*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
                ++calls_;
                answer_(dialog);
                return;
            }
        });
        timer_.start();
    }
    int Calls() const { return calls_; }

  private:
    std::function<void(T*)> answer_;
    QTimer timer_;
    int calls_ = 0;
};

// What a message box showed.
struct Shown {
    QString title, text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality;
};

class DeviceControlPanelTest : public korvel::testing::SimulatedCamera {
  protected:
    void SetUp() override {
        SimulatedCamera::SetUp();
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("device_control_panel_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        panel_ = new DeviceControlPanel(nullptr);
        panel_->show();
    }
    void TearDown() override {
        delete panel_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::filesystem::remove_all(folder_);
        SimulatedCamera::TearDown();
    }

    QLineEdit* Box(int id) { return FindControl<QLineEdit>(panel_, id); }
    QComboBox* BankBox() { return FindControl<QComboBox>(panel_, kBank); }
    QPlainTextEdit* Output() { return FindControl<QPlainTextEdit>(panel_, kOutput); }
    QTimer* ScriptTimer() { return panel_->findChild<QTimer*>(QStringLiteral("scriptTimer")); }
    void Click(int id) {
        QPushButton* button = FindControl<QPushButton>(panel_, id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    std::filesystem::path WriteScript(const std::string& name, const std::string& text) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static QString Q(const std::filesystem::path& path) {
        return QString::fromLocal8Bit(path.string());
    }

    // Lets the script timer run until it stops.
    bool WaitForScriptEnd() {
        QElapsedTimer clock;
        clock.start();
        while (ScriptTimer()->isActive() && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return !ScriptTimer()->isActive();
    }

    std::filesystem::path folder_;
    QPointer<DeviceControlPanel> panel_;
};

// ---- Layout -------------------------------------------------------------------------------

TEST_F(DeviceControlPanelTest, LayoutIsDialog103) {
    EXPECT_EQ(panel_->windowTitle(), QStringLiteral("Device Control Panel"));
    EXPECT_EQ(panel_->size(), QSize(230, 338));  // 153 x 208 dialog units
    EXPECT_FALSE(panel_->isModal());
    EXPECT_TRUE(panel_->testAttribute(Qt::WA_DeleteOnClose));

    // Positions in dialog units x 6 / 4, y x 13 / 8.
    const struct {
        int id;
        const char* kind;
        const char* text;
        QRect geometry;
    } controls[] = {
        {kKx3Address, "QLineEdit", "", {50, 26, 72, 23}},
        {kKx3Data, "QLineEdit", "", {50, 54, 72, 23}},
        {kKx3Read, "QPushButton", "Read", {140, 24, 60, 23}},
        {kKx3Write, "QPushButton", "Write", {140, 54, 60, 23}},
        {kResAddress, "QLineEdit", "", {50, 140, 72, 23}},
        {kResData, "QLineEdit", "", {50, 167, 72, 23}},
        {kResRead, "QPushButton", "Read", {140, 138, 60, 23}},
        {kResWrite, "QPushButton", "Write", {140, 167, 60, 23}},
        {kLoadScript, "QPushButton", "Load script", {11, 208, 68, 23}},
        {kOutput, "QPlainTextEdit", "", {11, 241, 209, 86}},
    };
    for (const auto& c : controls) {
        QWidget* control = FindControl(panel_, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_TRUE(control->inherits(c.kind)) << c.id;
        EXPECT_EQ(control->geometry(), c.geometry) << c.id;
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.text)) << c.id;
        } else if (auto* box = qobject_cast<QLineEdit*>(control)) {
            EXPECT_TRUE(box->text().isEmpty()) << c.id;
        }
    }
    EXPECT_TRUE(Output()->isReadOnly());
    EXPECT_TRUE(Output()->toPlainText().isEmpty());
    EXPECT_EQ(Output()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    QStringList groups;
    for (QGroupBox* group : panel_->findChildren<QGroupBox*>()) groups << group->title();
    groups.sort();
    EXPECT_EQ(groups, QStringList({"KX-3", "Resolution Transformation"}));

    QComboBox* bank = BankBox();
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->count(), 9);
    for (int p = 0; p < 9; ++p) EXPECT_EQ(bank->itemText(p), QString::number(p));
    EXPECT_EQ(bank->currentIndex(), 0);
    EXPECT_EQ(bank->geometry().topLeft(), QPoint(50, 111));

    // Tab order as tabled, the controls without an id (labels, group boxes) passed over.
    std::vector<int> order;
    QWidget* widget = FindControl(panel_, kKx3Address);
    for (int steps = 0; steps < 200; ++steps) {
        const int id = ControlIdOf(widget);
        const bool tabStop = (widget->focusPolicy() & Qt::TabFocus) != 0;
        if (id != 0 && tabStop && (order.empty() || order.back() != id)) {
            if (!order.empty() && id == order.front()) break;
            order.push_back(id);
        }
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order,
              (std::vector<int>{kKx3Address, kKx3Data, kKx3Read, kKx3Write, kBank, kResAddress,
                                kResData, kResRead, kResWrite, kLoadScript, kOutput}));
}

// ---- Register units -------------------------------------------------------------------------

struct AccessCase {
    const char* name;
    std::vector<std::array<std::uint16_t, 3>> before;  // device, address, value
    QString bank_text;  // the Bank box's item selected first ("0" as a new panel has it)
    int address_box, data_box, button;
    QString address, data;  // typed into the boxes
    QString addressAfter, data_after;
    std::vector<Request> requests;
    QString bank_after;  // the Bank box afterwards; its position is the bank's number or -1
    QString typed = {};  // typed into the Bank box after the selection, without Enter
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterAccess : public DeviceControlPanelTest,
                       public ::testing::WithParamInterface<AccessCase> {};

TEST_P(RegisterAccess, BoxesAndRequests) {
    const AccessCase& c = GetParam();
    for (const auto& r : c.before) {
        Bus().PokeRegister(static_cast<std::uint8_t>(r[0]), r[1], static_cast<std::uint8_t>(r[2]));
    }
    BankBox()->setCurrentIndex(BankBox()->findText(c.bank_text));
    if (!c.typed.isEmpty()) BankBox()->setEditText(c.typed);
    Box(c.address_box)->setText(c.address);
    Box(c.data_box)->setText(c.data);
    Bus().ClearLog();
    DialogWatcher<QMessageBox> boxes([](QMessageBox* box) { box->done(QMessageBox::Ok); });

    Click(c.button);

    EXPECT_EQ(boxes.Calls(), 0) << "no access here fails";
    EXPECT_EQ(Box(c.address_box)->text(), c.addressAfter);
    EXPECT_EQ(Box(c.data_box)->text(), c.data_after);
    EXPECT_EQ(RegisterRequests(), c.requests);
    EXPECT_EQ(BankBox()->currentText(), c.bank_after);
    bool isNumber = false;
    const int bank = c.bank_after.toInt(&isNumber);
    EXPECT_EQ(BankBox()->currentIndex(), isNumber && bank <= 8 ? bank : -1);
}

const Request Read(std::uint16_t device, std::uint16_t address, std::uint8_t value) {
    return {kRegisterRead, device, address, {value}};
}
const Request Write(std::uint16_t device, std::uint16_t address, std::uint8_t value) {
    return {kRegisterWrite, device, address, {value}};
}

// One case a row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Panel, RegisterAccess,
    ::testing::Values(
        // Device 1.
        AccessCase{"ReadShowsTwoUpperCaseDigits", {{1, 0x30, 0x3c}}, "0", kKx3Address, kKx3Data,
                   kKx3Read, "30", "", "30", "3C", {Read(1, 0x30, 0x3c)}, "0"},
        AccessCase{"ReadPadsToTwoDigits", {{1, 0x31, 0x5}}, "0", kKx3Address, kKx3Data, kKx3Read,
                   "31", "ZZ", "31", "05", {Read(1, 0x31, 0x5)}, "0"},
        AccessCase{"PrefixRewritten", {{1, 0x5, 0x80}}, "0", kKx3Address, kKx3Data, kKx3Read,
                   "0x5", "", "05", "80", {Read(1, 0x5, 0x80)}, "0"},
        AccessCase{"BlanksSkippedStopsAtNonHex", {}, "0", kKx3Address, kKx3Data, kKx3Read,
                   "  1ag4", "", "1A", "00", {Read(1, 0x1a, 0)}, "0"},
        AccessCase{"EmptyAddressIsZero", {{1, 0, 0x11}}, "0", kKx3Address, kKx3Data, kKx3Read, "",
                   "", "00", "11", {Read(1, 0, 0x11)}, "0"},
        AccessCase{"TextWithoutDigitsIsZero", {}, "0", kKx3Address, kKx3Data, kKx3Write, "zz",
                   "-7", "00", "00", {Write(1, 0, 0)}, "0"},
        // Only 15 characters are read: the 1 in the 16th place is not.
        AccessCase{"FifteenCharactersRead", {}, "0", kKx3Address, kKx3Data, kKx3Write,
                   "0000000000000001", "12", "00", "12", {Write(1, 0, 0x12)}, "0"},
        // Past 32 bits the number stays at FFFFFFFF; the library sends the low 16 address bits.
        AccessCase{"LongNumberSaturates", {}, "0", kKx3Address, kKx3Data, kKx3Write, "123456789",
                   "123456789", "FFFFFFFF", "FFFFFFFF", {Write(1, 0xFFFF, 0xFF)}, "0"},
        AccessCase{"WriteSendsLowByteShowsWholeNumber", {}, "0", kKx3Address, kKx3Data, kKx3Write,
                   "30", "1ff", "30", "1FF", {Write(1, 0x30, 0xFF)}, "0"},
        // Device 4: the bank goes to register 0 before any other register.
        AccessCase{"BankSelectedBeforeRead", {{4, 0x10, 0x42}}, "3", kResAddress, kResData,
                   kResRead, "10", "", "10", "42", {Write(4, 0, 3), Read(4, 0x10, 0x42)}, "3"},
        AccessCase{"BankSelectedBeforeWrite", {}, "8", kResAddress, kResData, kResWrite, "20", "7",
                   "20", "07", {Write(4, 0, 8), Write(4, 0x20, 7)}, "8"},
        AccessCase{"ReadOfBankRegisterSendsNoBank", {{4, 0, 0x2}}, "3", kResAddress, kResData,
                   kResRead, "0", "", "00", "02", {Read(4, 0, 2)}, "3"},
        AccessCase{"WriteOfBankRegisterMovesBankBox", {}, "0", kResAddress, kResData, kResWrite, "",
                   "5", "00", "05", {Write(4, 0, 5)}, "5"},
        AccessCase{"BankOutsideListEmptiesBankBox", {}, "2", kResAddress, kResData, kResWrite, "0",
                   "9", "00", "09", {Write(4, 0, 9)}, ""},
        // 10000 reaches register 0 too (low 16 bits): it is the bank register, no bank first.
        AccessCase{"AliasOfBankRegister", {}, "1", kResAddress, kResData, kResWrite, "10000", "6",
                   "10000", "06", {Write(4, 0, 6)}, "6"},
        // Text typed into the Bank box is no choice: the bank selected in its list is used, and
        // the box is put back to it.
        AccessCase{"TypedBankIsNotUsed", {}, "2", kResAddress, kResData, kResRead, "10", "",
                   "10", "00", {Write(4, 0, 2), Read(4, 0x10, 0)}, "2", "7"},
        AccessCase{"TypedTextNamingNoBank", {}, "0", kResAddress, kResData, kResWrite, "10", "1",
                   "10", "01", {Write(4, 0, 0), Write(4, 0x10, 1)}, "0", "12"},
        // With no bank selected, none is written (not 0xFF), typed text or not.
        AccessCase{"TypedBankWithoutSelection", {}, "", kResAddress, kResData, kResRead, "10", "",
                   "10", "00", {Read(4, 0x10, 0)}, "", "3"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(DeviceControlPanelTest, BankBoxFollowsThenBankIsSentFromIt) {
    Box(kResAddress)->setText("0");
    Box(kResData)->setText("4");
    Click(kResWrite);
    Box(kResAddress)->setText("33");
    Bus().ClearLog();
    Click(kResRead);
    EXPECT_EQ(RegisterRequests(), (std::vector<Request>{Write(4, 0, 4), Read(4, 0x33, 0)}));
    EXPECT_EQ(Bus().PeekRegister(4, 0), 4);
}

// A typed bank that names an item is chosen when the typing is finished, by Enter or by leaving
// the box (the combo box's own handling), as picking it from the list does; the box and the bank
// written then agree.
TEST_F(DeviceControlPanelTest, FinishedTypingInTheBankBoxChoosesTheBank) {
    const struct {
        const char* name;
        QString typed;
        bool enter;  // or leave the box
        int bank;    // chosen and written next
    } cases[] = {
        {"Enter", "6", true, 6},
        {"leaving the box", "4", false, 4},
        {"leaving a text naming no bank", "12", false, 0},
    };
    for (const auto& c : cases) {
        BankBox()->setCurrentIndex(0);
        QLineEdit* edit = BankBox()->lineEdit();
        edit->clear();
        for (const QChar ch : c.typed) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &key);
        }
        ASSERT_EQ(edit->text(), c.typed) << c.name;
        if (c.enter) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &enter);
        } else {
            QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(edit, &leave);
        }
        EXPECT_EQ(BankBox()->currentIndex(), c.bank) << c.name;
        Box(kResAddress)->setText("21");
        Bus().ClearLog();
        Click(kResRead);
        EXPECT_EQ(RegisterRequests(),
                  (std::vector<Request>{Write(4, 0, static_cast<std::uint8_t>(c.bank)),
                                        Read(4, 0x21, 0)}))
            << c.name;
        EXPECT_EQ(BankBox()->currentText(), QString::number(c.bank)) << c.name;
    }
}

// A wheel turned over the Bank box on the way elsewhere leaves the bank of the next access as it
// is; with the box in use (focused) it moves the selection, which the access then uses. Events
// as the window system delivers them (spontaneous).
TEST_F(DeviceControlPanelTest, WheelMovesTheBankOnlyWhenTheBoxIsInUse) {
    panel_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.data()));
    for (const bool focused : {false, true}) {
        BankBox()->setCurrentIndex(2);
        QWidget* focus = focused ? static_cast<QWidget*>(BankBox()) : Box(kResAddress);
        focus->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); })) << focused;
        const QPointF at = QRectF(BankBox()->rect()).center();
        QWheelEvent wheel(at, BankBox()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(BankBox(), &wheel);
        const int bank = focused ? 3 : 2;
        EXPECT_EQ(BankBox()->currentIndex(), bank) << focused;
        Box(kResAddress)->setText("21");
        Bus().ClearLog();
        Click(kResRead);
        EXPECT_EQ(
            RegisterRequests(),
            (std::vector<Request>{Write(4, 0, static_cast<std::uint8_t>(bank)), Read(4, 0x21, 0)}))
            << focused;
    }
}

// Every failed access shows "Communication Error" captioned "info" with an OK button only; a
// failed read still rewrites its data box, a failed bank write does not move the Bank box.
TEST_F(DeviceControlPanelTest, FailedAccessShowsCommunicationError) {
    const struct {
        int button, data_box;
        QString data_after;
    } cases[] = {
        {kKx3Read, kKx3Data, "00"},
        {kKx3Write, kKx3Data, "05"},
        {kResRead, kResData, "00"},
        {kResWrite, kResData, "05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::vector<Shown> shown;
        DialogWatcher<QMessageBox> watcher([&shown](QMessageBox* box) {
            shown.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                             box->windowModality()});
            box->button(QMessageBox::Ok)->click();
        });
        Box(c.data_box)->setText("5");
        Box(kKx3Address)->setText("0");
        Box(kResAddress)->setText("0");  // no bank write to use up the failure
        Bus().FailNextControlTransfers(1);
        Click(c.button);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, QStringLiteral("info"));
        EXPECT_EQ(shown[0].text, QStringLiteral("Communication Error"));
        EXPECT_EQ(shown[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(shown[0].modality, Qt::WindowModal);
        EXPECT_EQ(Box(c.data_box)->text(), c.data_after);
        EXPECT_EQ(BankBox()->currentIndex(), 0);
        EXPECT_EQ(Bus().PeekRegister(4, 0), 0);
    }
}

// The control panel may close the device control panel while its message box waits (its close
// request arrives in the box's event loop): the panel goes, nothing touches it afterwards.
TEST_F(DeviceControlPanelTest, ClosedWhileMessageBoxWaits) {
    QPointer<DeviceControlPanel> panel = panel_;
    int calls = 0;
    DialogWatcher<QMessageBox> watcher([panel, &calls](QMessageBox* box) {
        if (calls++ == 0 && panel) {
            panel->close();
        } else {
            box->done(QMessageBox::Ok);  // a box left behind would hang the test
        }
    });
    Box(kKx3Address)->setText("30");
    Bus().FailNextControlTransfers(1);
    Click(kKx3Read);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
}

TEST_F(DeviceControlPanelTest, EscapeAndEnterDoNotClose) {
    for (const int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(Box(kKx3Address), &press);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(panel_.isNull());
        EXPECT_TRUE(panel_->isVisible()) << key;
    }
    EXPECT_TRUE(RegisterRequests().empty());
}

// ---- Scripts --------------------------------------------------------------------------------

TEST_F(DeviceControlPanelTest, ScriptOutputAccumulatesAndTimerStops) {
    Bus().PokeRegister(1, 0x30, 0x3c);
    const auto path = WriteScript("example.txt", "; set bank 2\nw 4 0 2\nr 1 30\n");
    const QString expected = QStringLiteral(
        "; set bank 2\nw 4 00 0002\n; r 1 30\nw 1 30 003c ; output of previous command\n");

    ASSERT_EQ(panel_->RunScript(Q(path)), kScriptOpened);
    EXPECT_TRUE(ScriptTimer()->isActive());
    EXPECT_EQ(ScriptTimer()->interval(), 1);
    EXPECT_EQ(ScriptTimer()->timerType(), Qt::PreciseTimer);
    ASSERT_TRUE(WaitForScriptEnd());
    EXPECT_EQ(Output()->toPlainText(), expected);
    EXPECT_EQ(ScriptState(), kScriptIdle);
    EXPECT_EQ(ScriptLastEnd(), ScriptEnd::kEndOfFile);
    EXPECT_EQ(Bus().PeekRegister(4, 0), 2);

    // A second run adds to the first; the user's caret elsewhere does not split the output.
    QTextCursor start = Output()->textCursor();
    start.movePosition(QTextCursor::Start);
    Output()->setTextCursor(start);
    ASSERT_EQ(panel_->RunScript(Q(path)), kScriptOpened);
    ASSERT_TRUE(WaitForScriptEnd());
    EXPECT_EQ(Output()->toPlainText(), expected + expected);
}

TEST_F(DeviceControlPanelTest, OutputScrollsToItsEnd) {
    std::string script;
    for (int i = 0; i < 60; ++i) script += "; line " + std::to_string(i) + "\n";
    ASSERT_EQ(panel_->RunScript(Q(WriteScript("long.txt", script))), kScriptOpened);
    ASSERT_TRUE(WaitForScriptEnd());
    QScrollBar* bar = Output()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The panel's output for a script is the korvel tool's for the same file, byte for byte: both
// drive one interpreter. The tool's loop is run here as tools/korvel/cmd_script.cpp runs it, and
// the built tool too when it is there (on its own freshly powered simulated camera).
TEST_F(DeviceControlPanelTest, ScriptOutputMatchesKorvelTool) {
    const auto path = WriteScript(
        "compare.txt",
        "; compare\r\nw 1 30 3c ; level\nr 1 30\nw 3 10 1234\nr 3 10\n\nw 1\n   \n w 1 30 00\n"
        "w 4 0 2\nr 4 0\nw 1 30 1ff\nr 1 30\nr 1 30 40\nr 1 31\n");
    ASSERT_EQ(panel_->RunScript(Q(path)), kScriptOpened);
    ASSERT_TRUE(WaitForScriptEnd());
    const std::string shown = Output()->toPlainText().toLocal8Bit().toStdString();

    std::string printed;
    ScriptInstall(ExecuteRegisterCommand, [&printed](std::string_view text) { printed += text; });
    ASSERT_EQ(ScriptOpen(path), kScriptOpened);
    while (ScriptStep() == kScriptStepGoOn) {
    }
    ScriptRelease();
    EXPECT_TRUE(printed.ends_with("Error: parameter list is not match.\n")) << printed;
    EXPECT_EQ(shown, printed);

    if (!std::filesystem::exists(KORVEL_TOOL_PATH)) return;
    QProcess tool;
    tool.start(QStringLiteral(KORVEL_TOOL_PATH), {"--simulate", "script", Q(path)});
    ASSERT_TRUE(tool.waitForFinished(60000)) << tool.errorString().toStdString();
    EXPECT_NE(tool.exitCode(), 0) << "the script ends at its count error";
    EXPECT_EQ(shown, tool.readAllStandardOutput().toStdString());
}

// Choosing a script while one runs does nothing; the chooser is the house's own, with the
// caption and filters of the panel.
TEST_F(DeviceControlPanelTest, LoadScriptChooserAndSecondScriptDropped) {
    std::string first;
    for (int i = 0; i < 400; ++i) first += "; first " + std::to_string(i) + "\n";
    const auto firstPath = WriteScript("first.txt", first);
    const auto secondPath = WriteScript("second.txt", "; second\nw 1 30 77\n");
    const std::uint8_t before = Bus().PeekRegister(1, 0x30);
    ASSERT_NE(before, 0x77);

    struct Seen {
        QString title;
        QStringList filters;
        bool non_native;
        QFileDialog::FileMode mode;
    };
    std::vector<Seen> seen;
    bool cancel = false;
    DialogWatcher<QFileDialog> chooser([&](QFileDialog* dialog) {
        seen.push_back({dialog->windowTitle(), dialog->nameFilters(),
                        dialog->testOption(QFileDialog::DontUseNativeDialog), dialog->fileMode()});
        if (cancel) {
            dialog->reject();
            return;
        }
        dialog->selectFile(Q(secondPath));
        QMetaObject::invokeMethod(dialog, "accept");  // its own accept checks the file
    });

    // Cancelled: nothing runs.
    cancel = true;
    Click(kLoadScript);
    EXPECT_FALSE(ScriptTimer()->isActive());
    cancel = false;

    ASSERT_EQ(panel_->RunScript(Q(firstPath)), kScriptOpened);
    EXPECT_EQ(panel_->RunScript(Q(secondPath)), kScriptBusy);
    Click(kLoadScript);
    ASSERT_TRUE(ScriptTimer()->isActive()) << "the first script ran out before the choice";
    ASSERT_TRUE(WaitForScriptEnd());
    EXPECT_EQ(Output()->toPlainText().toStdString(), first);
    EXPECT_EQ(Bus().PeekRegister(1, 0x30), before);

    // Idle again: the chooser's file runs.
    Click(kLoadScript);
    ASSERT_TRUE(WaitForScriptEnd());
    EXPECT_EQ(Output()->toPlainText().toStdString(), first + "; second\nw 1 30 0077\n");
    EXPECT_EQ(Bus().PeekRegister(1, 0x30), 0x77);

    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.title, QStringLiteral("Select script to load."));
        EXPECT_EQ(s.filters, QStringList({"Text file(*.txt)", "All files(*)"}));
        EXPECT_TRUE(s.non_native);
        EXPECT_EQ(s.mode, QFileDialog::ExistingFile);
    }
}

// Closing the panel ends its script: timer gone, file closed, nothing printed any more; the
// next panel starts a script at once.
TEST_F(DeviceControlPanelTest, CloseEndsRunningScript) {
    std::string script;
    for (int i = 0; i < 400; ++i) script += "w 1 30 " + std::to_string(i % 100) + "\n";
    const auto path = WriteScript("running.txt", script);
    ASSERT_EQ(panel_->RunScript(Q(path)), kScriptOpened);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(ScriptState(), kScriptRunning);

    panel_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(panel_.isNull());
    EXPECT_EQ(ScriptState(), kScriptIdle);
    EXPECT_EQ(ScriptLastEnd(), ScriptEnd::kAbandoned);
    Bus().ClearLog();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    EXPECT_TRUE(RegisterRequests().empty());

    panel_ = new DeviceControlPanel(nullptr);
    EXPECT_EQ(panel_->RunScript(Q(WriteScript("next.txt", "; next\n"))), kScriptOpened);
    ASSERT_TRUE(WaitForScriptEnd());
    EXPECT_EQ(Output()->toPlainText(), QStringLiteral("; next\n"));
}

// An older panel deleted after a newer one opened must not unbind the newer one's interpreter.
TEST_F(DeviceControlPanelTest, OlderPanelLeavesNewerOnesScript) {
    auto* older = panel_.data();
    panel_ = new DeviceControlPanel(nullptr);
    delete older;
    ASSERT_EQ(panel_->RunScript(Q(WriteScript("newer.txt", "; newer\n"))), kScriptOpened);
    ASSERT_TRUE(WaitForScriptEnd());
    EXPECT_EQ(Output()->toPlainText(), QStringLiteral("; newer\n"));
}

}  // namespace
}  // namespace korvel::halvex
