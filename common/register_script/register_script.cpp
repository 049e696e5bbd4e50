#include "register_script/register_script.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace korvel {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr int kNoPending = -2;  // distinct from EOF

struct ScriptInterpreter {
    std::int32_t state = kScriptIdle;
    std::unique_ptr<std::FILE, FileCloser> file;  // open exactly while running or finishing
    ScriptExecutor executor;
    ScriptPrinter printer;
    // A character read ahead to see whether a 255-character piece ended its line.
    int pending = kNoPending;
    bool line_open = false;  // the last piece was cut from a longer line
    std::uint64_t line_number = 0;
    ScriptEnd last_end = ScriptEnd::kNone;
};

ScriptInterpreter& Interpreter() {
    static ScriptInterpreter interpreter;
    return interpreter;
}

// Scripts are written on Windows as often as not: a carriage return just before a line feed
// belongs to the line end, as text-mode reading would have it. A lone carriage return stays.
int NextChar(std::FILE* file) {
    const int c = std::getc(file);
    if (c != '\r') return c;
    const int next = std::getc(file);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file);
    return c;
}

int TakeChar(ScriptInterpreter& s) {
    if (s.pending != kNoPending) {
        const int c = s.pending;
        s.pending = kNoPending;
        return c;
    }
    return NextChar(s.file.get());
}

struct Piece {
    std::array<char, kScriptLineMax> text;
    std::size_t length = 0;
};

// The next piece of the script: a line up to its line feed, or its next 255 characters. False
// at the end of the file or on a read error (the partial text read before an error is dropped).
bool ReadPiece(ScriptInterpreter& s, Piece& piece) {
    bool ended = false;
    int c = EOF;
    while (piece.length < kScriptLineMax) {
        c = TakeChar(s);
        if (c == EOF) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        piece.text[piece.length++] = static_cast<char>(c);
    }
    if (std::ferror(s.file.get())) return false;
    if (c == EOF && piece.length == 0) return false;
    if (!ended && c != EOF) {
        // A full piece: a line of exactly 255 characters still owns its line feed, so that it
        // does not turn into an extra empty line.
        c = TakeChar(s);
        if (c != '\n' && c != EOF) s.pending = c;
    }
    if (!s.line_open) ++s.line_number;
    s.line_open = s.pending != kNoPending;
    return true;
}

void Finish(ScriptInterpreter& s, ScriptEnd end) {
    s.last_end = end;
    s.state = kScriptFinishing;
}

}  // namespace

void ScriptInstall(ScriptExecutor executor, ScriptPrinter printer) {
    ScriptAbandon();
    ScriptInterpreter& s = Interpreter();
    s.executor = std::move(executor);
    s.printer = std::move(printer);
}

void ScriptAbandon() {
    ScriptInterpreter& s = Interpreter();
    if (s.state == kScriptIdle) return;
    s.file.reset();
    if (s.state == kScriptRunning) s.last_end = ScriptEnd::kAbandoned;
    s.state = kScriptIdle;
}

void ScriptRelease() {
    ScriptAbandon();
    ScriptInterpreter& s = Interpreter();
    s.executor = nullptr;
    s.printer = nullptr;
}

std::int32_t ScriptOpen(const std::filesystem::path& path) {
    ScriptInterpreter& s = Interpreter();
    if (s.state != kScriptIdle) return kScriptBusy;
    if (!s.executor) return kScriptOpenFailed;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return kScriptOpenFailed;
    s.file.reset(file);
    s.pending = kNoPending;
    s.line_open = false;
    s.line_number = 0;
    s.last_end = ScriptEnd::kNone;
    s.state = kScriptRunning;
    return kScriptOpened;
}

std::int32_t ScriptStep() {
    ScriptInterpreter& s = Interpreter();
    switch (s.state) {
        case kScriptRunning: {
            Piece piece;
            if (!ReadPiece(s, piece)) {
                Finish(s,
                       std::ferror(s.file.get()) ? ScriptEnd::kReadError : ScriptEnd::kEndOfFile);
                return kScriptStepGoOn;
            }
            const std::int32_t result =
                ScriptLine(std::string_view(piece.text.data(), piece.length));
            // The executor may have abandoned the script meanwhile; then there is nothing to end.
            if (result != 0 && s.state == kScriptRunning) Finish(s, ScriptEnd::kCommandFailed);
            return kScriptStepGoOn;
        }
        case kScriptFinishing:
            s.file.reset();
            s.state = kScriptIdle;
            return kScriptStepIdle;
        default:
            return kScriptStepIdle;
    }
}

std::int32_t ScriptLine(std::string_view line) {
    // The line as a C string of at most 255 characters: the parse and the "%s" echo both end at
    // a NUL byte, whatever the file held after it.
    std::array<char, kScriptLineMax + 1> text{};
    const std::size_t length = std::min(line.size(), kScriptLineMax);
    std::memcpy(text.data(), line.data(), length);
    if (length == 0 || text[0] == ';') {
        AppendOutput("%s\n", text.data());
        return 0;
    }
    char letter = 0;
    unsigned int device = 0, address = 0, data = 0;
    const int fields =
        std::sscanf(text.data(), "%c %4x %4x %4x", &letter, &device, &address, &data);
    const std::int32_t count = fields - 1;  // numbers read; EOF gives a negative count
    if (count < 2) return 0;
    const ScriptExecutor& executor = Interpreter().executor;
    if (!executor) return 1;
    return executor(letter, count, device, address, data);
}

void AppendOutput(const char* format, ...) {
    std::array<char, kScriptOutputMax + 1> text;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (written < 0) return;
    const ScriptPrinter& printer = Interpreter().printer;
    if (printer)
        printer(std::string_view(text.data(), std::min<std::size_t>(written, kScriptOutputMax)));
}

std::int32_t ScriptState() {
    return Interpreter().state;
}

ScriptEnd ScriptLastEnd() {
    return Interpreter().last_end;
}

std::uint64_t ScriptLineNumber() {
    return Interpreter().line_number;
}

}  // namespace korvel
