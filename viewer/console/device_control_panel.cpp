#include "console/device_control_panel.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "control_id.h"
#include "dialog_fit.h"
#include "korvel_api.h"
#include "register_script/register_script.h"
#include "ui_device_control_panel.h"
#include "unfocused_wheel.h"
#include "zq880_protocol.h"

namespace korvel::halvex {

namespace {

// Controls of dialog 103.
constexpr int kKx3Address = 1043;
constexpr int kKx3Data = 1044;
constexpr int kKx3Read = 1045;
constexpr int kKx3Write = 1046;
constexpr int kResolutionAddress = 1051;
constexpr int kResolutionData = 1052;
constexpr int kResolutionRead = 1053;
constexpr int kResolutionWrite = 1054;
constexpr int kBank = 1055;
constexpr int kLoadScript = 1056;
constexpr int kScriptOutput = 1057;

// Device numbers of the two register units.
constexpr std::uint32_t kImageProcessor = korvel::protocol::kImageProcessor;
constexpr std::uint32_t kResolutionTransformation = korvel::protocol::kResolutionTransformation;
// Register 0 of the resolution transformation unit selects the bank its other registers show.
constexpr std::uint32_t kBankRegister = 0;
constexpr int kBankCount = 9;  // banks 0 to 8, the Bank box's items

// A number box is read as at most this many characters (its 16-character buffer).
constexpr qsizetype kBoxTextMax = 15;
// One line per tick; 1 ms is the rate asked for, the platform's timer sets the real one.
constexpr int kScriptTimerMs = 1;

const char kCommunicationError[] = "Communication Error";
const char kMessageCaption[] = "info";
const char kChooserCaption[] = "Select script to load.";
// "All files" matches every name: a "*.*" pattern would hide names without a dot.
const char kTextFilter[] = "Text file(*.txt)";
const char kAllFilter[] = "All files(*)";

// The panel whose operations the interpreter holds. One interpreter serves the process; a panel
// that is no longer its owner must neither step nor release it.
DeviceControlPanel* g_scriptOwner = nullptr;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return static_cast<std::uint32_t>(c - 'A' + 10);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A box's number: its first kBoxTextMax characters as hexadecimal, after leading white space
// and an optional 0x prefix, up to the first character that is no hex digit; 0 without digits.
// A number past 32 bits stays at FFFFFFFF rather than wrapping into a small, wrong register.
std::uint32_t ParseHexText(const QByteArray& text) {
    const std::string_view bytes(text.constData(),
                                 static_cast<std::size_t>(std::min(text.size(), kBoxTextMax)));
    std::size_t at = 0;
    while (at < bytes.size() && IsBlank(bytes[at])) ++at;
    if (bytes.size() - at >= 3 && bytes[at] == '0' &&
        (bytes[at + 1] == 'x' || bytes[at + 1] == 'X') && IsHexDigit(bytes[at + 2])) {
        at += 2;
    }
    std::uint64_t value = 0;
    for (; at < bytes.size() && IsHexDigit(bytes[at]); ++at) {
        value = std::min<std::uint64_t>(value * 16 + HexDigitValue(bytes[at]), 0xFFFFFFFFu);
    }
    return static_cast<std::uint32_t>(value);
}

QString HexText(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", value);
    return QString::fromLocal8Bit(text);
}

// Reads a box's number and rewrites the box with it, as every access does first.
std::uint32_t TakeBoxNumber(QLineEdit* box) {
    if (!box) return 0;
    const std::uint32_t value = ParseHexText(box->text().toLocal8Bit());
    box->setText(HexText(value));
    return value;
}

}  // namespace

DeviceControlPanel::DeviceControlPanel(QWidget* owner)
    : CloseBoxDialog(owner), ui_(std::make_unique<Ui::DeviceControlPanel>()) {
    ui_->setupUi(this);
    // A popup with caption and system menu, owned by the control panel; modeless, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(size());

    if (auto* bank = FindControl<QComboBox>(this, kBank)) {
        for (int position = 0; position < kBankCount; ++position) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", position);
            bank->addItem(QString::fromLocal8Bit(text));
        }
        bank->setCurrentIndex(0);
        IgnoreWheelUnlessFocused(bank);
    }
    FitToFont();

    script_timer_ = new QTimer(this);
    script_timer_->setObjectName(QStringLiteral("scriptTimer"));
    script_timer_->setTimerType(Qt::PreciseTimer);
    script_timer_->setInterval(kScriptTimerMs);
    connect(script_timer_, &QTimer::timeout, this, &DeviceControlPanel::ScriptTick);

    // A new panel starts the interpreter idle (a script another panel left open is abandoned,
    // its file closed) with this panel's output box as its printer.
    ScriptInstall(ExecuteRegisterCommand,
                  [this](std::string_view text) { AppendOutputText(text); });
    g_scriptOwner = this;

    ConnectControls();
}

DeviceControlPanel::~DeviceControlPanel() {
    script_timer_->stop();
    // Nothing may print into this panel once it is gone.
    if (g_scriptOwner == this) {
        ScriptRelease();
        g_scriptOwner = nullptr;
    }
}

// Labels and combo boxes fit as in every dialog (the Bank box's template height is its drop-down
// extent), and so do the buttons' texts.
void DeviceControlPanel::FitToFont() {
    FitLabelsAndCombos(this);
    for (QPushButton* button : findChildren<QPushButton*>()) FitTexts(button, {button->text()});
}

void DeviceControlPanel::ConnectControls() {
    // The two register units, one-byte registers both.
    const RegisterUnit kx3{kKx3Address, kKx3Data, kImageProcessor, false};
    const RegisterUnit resolution{kResolutionAddress, kResolutionData, kResolutionTransformation,
                                  true};
    // Buttons act on any notification: a click, or Space or Enter on the focused button.
    const struct {
        int control_id;
        void (DeviceControlPanel::*action)(const RegisterUnit&);
        RegisterUnit unit;
    } registerButtons[] = {
        {kKx3Read, &DeviceControlPanel::ReadRegister, kx3},
        {kKx3Write, &DeviceControlPanel::WriteRegister, kx3},
        {kResolutionRead, &DeviceControlPanel::ReadRegister, resolution},
        {kResolutionWrite, &DeviceControlPanel::WriteRegister, resolution},
    };
    for (const auto& entry : registerButtons) {
        if (auto* button = FindControl<QPushButton>(this, entry.control_id)) {
            connect(button, &QPushButton::clicked, this,
                    [this, action = entry.action, unit = entry.unit] { (this->*action)(unit); });
        }
    }
    if (auto* button = FindControl<QPushButton>(this, kLoadScript)) {
        connect(button, &QPushButton::clicked, this, &DeviceControlPanel::LoadScript);
    }
}

// Writes the bank selected in the Bank box's list to register 0 of device 4. Its result is not
// examined: a failed bank write leaves the access that follows in whatever bank the unit holds.
// Text typed into the box is no choice by itself (the combo box selects the bank a typed text
// names when the typing is finished, by Enter or by leaving the box, as a pick from the list
// does): the box is put back to the selected bank, so it shows the bank the access used. With no
// bank selected (after a hand-written bank outside 0..8) no bank is written, so the unit stays in
// the bank last written rather than being switched to a bank nobody chose.
void DeviceControlPanel::SelectBank() {
    auto* bank = FindControl<QComboBox>(this, kBank);
    if (!bank) return;
    const int position = bank->currentIndex();
    bank->setEditText(position >= 0 ? bank->itemText(position) : QString());
    if (position < 0) return;
    std::uint8_t buffer[4] = {static_cast<std::uint8_t>(position), 0, 0, 0};
    static_cast<void>(Korvel_DeviceWrite(kResolutionTransformation, kBankRegister, 1, buffer));
}

void DeviceControlPanel::ReadRegister(const RegisterUnit& unit) {
    const std::uint32_t address = TakeBoxNumber(FindControl<QLineEdit>(this, unit.address_box));
    // The library sends the address's low 16 bits: 10000 reaches the bank register too.
    if (unit.banked && (address & 0xFFFFu) != kBankRegister) SelectBank();
    // A 32-bit buffer cleared first, so the byte read is the number's value.
    std::uint8_t buffer[4] = {};
    if (Korvel_DeviceRead(unit.device, address, 1, buffer) != 0) {
        if (!ShowCommunicationError()) return;
    }
    // After a failure too: 00 when nothing was read.
    if (auto* data_box = FindControl<QLineEdit>(this, unit.data_box)) {
        data_box->setText(HexText(buffer[0]));
    }
}

void DeviceControlPanel::WriteRegister(const RegisterUnit& unit) {
    const std::uint32_t address = TakeBoxNumber(FindControl<QLineEdit>(this, unit.address_box));
    const std::uint32_t value = TakeBoxNumber(FindControl<QLineEdit>(this, unit.data_box));
    const bool bankRegister = unit.banked && (address & 0xFFFFu) == kBankRegister;
    if (unit.banked && !bankRegister) SelectBank();
    // One-byte registers: the data's low byte goes out.
    std::uint8_t buffer[4] = {static_cast<std::uint8_t>(value), 0, 0, 0};
    if (Korvel_DeviceWrite(unit.device, address, 1, buffer) != 0) {
        ShowCommunicationError();
        return;
    }
    if (bankRegister) {
        // The Bank box follows a bank written by hand; one outside 0..8 leaves it empty. The
        // camera holds the byte written, so that is the bank shown.
        if (auto* bank = FindControl<QComboBox>(this, kBank)) {
            const std::uint32_t written = value & 0xFFu;
            bank->setCurrentIndex(written < kBankCount ? static_cast<int>(written) : -1);
        }
    }
}

bool DeviceControlPanel::ShowCommunicationError() {
    QPointer<DeviceControlPanel> alive(this);
    // On the heap: the box is this panel's child, and if the panel is deleted while the box
    // waits (the control panel closing it), the box goes with it.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kMessageCaption),
                        QString::fromLatin1(kCommunicationError), QMessageBox::Ok, this);
    box->setWindowModality(Qt::WindowModal);
    box->exec();
    delete box.data();
    return !alive.isNull();
}

void DeviceControlPanel::LoadScript() {
    QPointer<DeviceControlPanel> alive(this);
    QPointer<QFileDialog> chooser = new QFileDialog(this, QString::fromLatin1(kChooserCaption));
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFile);  // the file must exist
    chooser->setNameFilters({QString::fromLatin1(kTextFilter), QString::fromLatin1(kAllFilter)});
    chooser->setWindowModality(Qt::WindowModal);
    const bool chosen = chooser->exec() == QDialog::Accepted;
    if (!alive) return;  // closed meanwhile; the chooser went with it
    QString path;
    if (chosen && chooser && !chooser->selectedFiles().isEmpty()) {
        path = chooser->selectedFiles().constFirst();
    }
    delete chooser.data();
    // A cancelled chooser does nothing; a script already running drops the new one silently.
    if (!path.isEmpty()) RunScript(path);
}

std::int32_t DeviceControlPanel::RunScript(const QString& path) {
    if (g_scriptOwner != this) return kScriptOpenFailed;  // a newer panel holds the interpreter
    const QByteArray name = QFile::encodeName(path);
    const std::int32_t result =
        ScriptOpen(std::filesystem::path(std::string(name.constData(), name.size())));
    if (result == kScriptOpened) script_timer_->start();
    return result;
}

void DeviceControlPanel::ScriptTick() {
    if (g_scriptOwner != this || ScriptStep() < 0) script_timer_->stop();
}

// Output texts end in a bare line feed, which starts a new line of the box. The box is never
// cleared: the output of successive scripts accumulates while the panel lives.
void DeviceControlPanel::AppendOutputText(std::string_view text) {
    auto* output = FindControl<QPlainTextEdit>(this, kScriptOutput);
    if (!output) return;
    output->moveCursor(QTextCursor::End);
    output->insertPlainText(
        QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    // To the end itself: making the caret visible can leave the box a line short of it.
    QScrollBar* bar = output->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void DeviceControlPanel::closeEvent(QCloseEvent* event) {
    // A running script ends with the panel: timer stopped, file closed. WA_DeleteOnClose then
    // deletes the panel, and the destructor unbinds the interpreter.
    script_timer_->stop();
    if (g_scriptOwner == this) ScriptAbandon();
    event->accept();
}

}  // namespace korvel::halvex
