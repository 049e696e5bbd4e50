// Feeds arbitrary bytes to the script interpreter as a script file, as "Load script" does, with a
// recording executor, and checks the run against a plain model of how a file is cut into lines
// and pieces: every comment echoed as it stands, every command given to the executor in order,
// nothing after a failing command, one tick per piece, and the file closed at the end.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "register_script/register_script.h"

namespace {

using namespace korvel;

// One file in memory, reached by name through /proc, so that each run costs no disk I/O and
// nothing is left behind however the fuzzer ends.
int FuzzFileDescriptor() {
    static const int fd = [] {
        const int created = ::memfd_create("register-script-fuzz", 0);
        if (created < 0) std::abort();
        return created;
    }();
    return fd;
}

void WriteFuzzFile(const std::uint8_t* data, std::size_t size) {
    const int fd = FuzzFileDescriptor();
    if (::ftruncate(fd, 0) != 0 ||
        (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// The events of a run: output texts, and "#" for a command given to the executor.
using Events = std::vector<std::string>;

bool Fails(std::uint32_t device) {
    return (device & 0xF) == 0xF;
}

std::int32_t Record(Events& events, char letter, std::int32_t count, std::uint32_t device) {
    Check(count == 2 || count == 3);
    events.push_back(std::string("#") + letter);
    return Fails(device) ? 1 : 0;
}

struct Piece {
    std::string text;
    std::uint64_t line;
};

// The file as lines (a carriage return before a line feed belongs to the line end) and the lines
// as pieces of at most 255 characters; an empty line is one empty piece.
std::vector<Piece> ModelPieces(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    std::vector<Piece> pieces;
    std::uint64_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        ++line;
        if (end == start) pieces.push_back({"", line});
        for (std::size_t p = start; p < end; p += kScriptLineMax) {
            pieces.push_back({text.substr(p, std::min(kScriptLineMax, end - p)), line});
        }
        start = end + 1;
    }
    return pieces;
}

// What one piece should do, by the rules of the script syntax; false when it ends the script.
bool ModelPiece(const std::string& piece, Events& events) {
    const std::string text = piece.substr(0, piece.find('\0'));
    if (piece.empty() || text.starts_with(';')) {
        events.push_back((text + "\n").substr(0, kScriptOutputMax));
        return true;
    }
    char letter = 0;
    unsigned int device = 0, address = 0, data = 0;
    const int fields =
        std::sscanf(text.c_str(), "%c %4x %4x %4x", &letter, &device, &address, &data);
    if (fields < 3) return true;
    return Record(events, letter, fields - 1, device) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Events events;
    ScriptInstall([&events](char letter, std::int32_t count, std::uint32_t device, std::uint32_t,
                            std::uint32_t) { return Record(events, letter, count, device); },
                  [&events](std::string_view text) {
                      Check(text.size() <= kScriptOutputMax);
                      events.emplace_back(text);
                  });

    // The first 255 bytes as one line.
    const std::string line(bytes.substr(0, kScriptLineMax));
    Events expected;
    const bool goes_on = ModelPiece(line, expected);
    Check((ScriptLine(line) == 0) == goes_on);
    Check(events == expected);

    // All of it as a script file.
    WriteFuzzFile(data, size);
    events.clear();
    expected.clear();
    const std::vector<Piece> pieces = ModelPieces(bytes);
    std::size_t run = 0;
    bool failed = false;
    while (run < pieces.size() && !failed) failed = !ModelPiece(pieces[run++].text, expected);

    Check(ScriptOpen("/proc/self/fd/" + std::to_string(FuzzFileDescriptor())) == kScriptOpened);
    std::size_t ticks = 0;
    while (ScriptStep() == kScriptStepGoOn) Check(++ticks <= size + 2);
    Check(events == expected);
    Check(ticks == (failed ? run : pieces.size() + 1));
    Check(ScriptLastEnd() == (failed ? ScriptEnd::kCommandFailed : ScriptEnd::kEndOfFile));
    Check(ScriptLineNumber() == (run == 0 ? 0 : pieces[run - 1].line));
    Check(ScriptState() == kScriptIdle);
    ScriptRelease();
    return 0;
}
