// Scenario text for the simulated camera, and the runner that plays it.
//
// The text comes from outside the program (an environment variable, a file somebody wrote), so
// the parser takes nothing on trust: every number has a bound, every word must be known, and a
// fault ends parsing with a message that names it and where it stands.
#include "usb/sim_scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "usb/sim_camera.h"

namespace korvel::sim {

namespace {

// The bounds also keep the arithmetic inside int64_t: a day is 86,400,000 ms, which Duration
// multiplies by 1000 before handing it to Decimal as a limit.
constexpr int64_t kMaxDurationMs = 24LL * 3600 * 1000;  // a day
constexpr uint32_t kMaxCount = 1'000'000;
constexpr uint32_t kMaxEvery = 1'000'000;
constexpr uint32_t kMaxFramesPerSecond = 1000;
constexpr int64_t kMaxSlowControlMs =
    2000;  // a real transport gives up on a control transfer after a few seconds
constexpr size_t kMaxInline = 4096;
constexpr size_t kMaxQuoted = 40;

// A word of the text and where it starts (1-based line and column).
struct Word {
    // A view into the text being parsed, so a Word must not outlive that text. Columns count
    // bytes, and a tab counts as one.
    std::string_view text;
    int line = 1;
    int column = 1;
};

// Makes a piece of the input printable for an error message. Quotes, backslashes and bytes outside
// printable ASCII turn into hex escapes, so a newline shows as \x0A and cannot break the message.
// The limit counts input bytes, so the result can be longer than 40 characters.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < kMaxQuoted; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > kMaxQuoted) out += "...";
    return out + "\"";
}

// Cuts blanks off both ends and moves the column along.
Word Trim(Word w) {
    while (!w.text.empty() && (w.text.front() == ' ' || w.text.front() == '\t')) {
        w.text.remove_prefix(1);
        ++w.column;
    }
    while (!w.text.empty() &&
           (w.text.back() == ' ' || w.text.back() == '\t' || w.text.back() == '\r')) {
        w.text.remove_suffix(1);
    }
    return w;
}

// Splits at `separator`, keeping each piece's position.
std::vector<Word> Split(Word w, char separator) {
    std::vector<Word> pieces;
    size_t start = 0;
    // Runs one step past the last character so that the final piece is pushed too. Empty pieces
    // are kept: "a;" gives "a" and an empty piece, and an empty text gives one empty piece. The
    // callers decide whether those are allowed.
    for (size_t i = 0; i <= w.text.size(); ++i) {
        if (i == w.text.size() || w.text[i] == separator) {
            pieces.push_back(
                Word{w.text.substr(start, i - start), w.line, w.column + static_cast<int>(start)});
            start = i + 1;
        }
    }
    return pieces;
}

// Parse cuts the text into lines and entries, Entry picks the handler for a key, and the handlers
// fill scenario_. The first fault returns false all the way up and Parse answers nullopt, so a
// half-filled scenario never gets out. One object serves one text, because scenario_ and seen_ are
// not reset. The origin is held as a view and must outlive the parser, and so must the error
// string.
class Parser {
  public:
    Parser(std::string_view origin, std::string* error) : origin_(origin), error_(error) {}

    std::optional<Scenario> Parse(std::string_view text) {
        Word line{text, 1, 1};
        std::vector<Word> lines = Split(line, '\n');
        for (size_t n = 0; n < lines.size(); ++n) {
            Word l = lines[n];
            // Split counted the column from the start of the whole text and left the line at 1, so
            // both are set anew for each line.
            l.line = static_cast<int>(n) + 1;
            l.column = 1;
            for (size_t i = 0; i < l.text.size(); ++i) {
                const auto c = static_cast<unsigned char>(l.text[i]);
                // Cutting the comment before the split at ';' means a ';' inside it starts no
                // entry. The rest of the comment is not checked for odd characters either.
                if (c == '#') {
                    l.text = l.text.substr(0, i);
                    break;
                }
                // A carriage return is let through so that lines ending in CR LF work; Trim takes
                // it off the end. Bytes from 0x80 up also pass here and are left to the key and
                // value checks.
                if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
                    Fail("unexpected character " + Quote(l.text.substr(i, 1)),
                         Word{{}, l.line, static_cast<int>(i) + 1});
                    return std::nullopt;
                }
            }
            for (const Word& entry : Split(l, ';')) {
                if (!Entry(Trim(entry))) return std::nullopt;
            }
        }
        return scenario_;
    }

  private:
    bool Fail(const std::string& message, const Word& where) {
        *error_ = message + " at ";
        if (!origin_.empty()) *error_ += std::string(origin_) + ":";
        *error_ += std::to_string(where.line) + ":" + std::to_string(where.column);
        return false;
    }

    bool Entry(const Word& entry) {
        // Blank lines, lines holding just a comment and a trailing ';' all arrive here as empty
        // entries and are fine.
        if (entry.text.empty()) return true;
        const size_t equals = entry.text.find('=');
        // Taken before the test for '=' because the message needs it: when find returns npos,
        // substr yields the whole entry.
        Word key = Trim(Word{entry.text.substr(0, equals), entry.line, entry.column});
        if (equals == std::string_view::npos) {
            return Fail("missing \"=\" after " + Quote(key.text), key);
        }
        if (key.text.empty()) return Fail("missing key before \"=\"", entry);
        Word value = Trim(Word{entry.text.substr(equals + 1), entry.line,
                               entry.column + static_cast<int>(equals) + 1});
        if (value.text.empty()) return Fail("missing value for " + Quote(key.text), value);

        struct Key {
            std::string_view name;
            bool (Parser::*parse)(const Word& key, const std::vector<Word>& items);
        };
        // A new key needs a row here and a handler of this signature. Handlers can rely on at
        // least one item, trimmed and not empty, since the value was checked above and empty items
        // are refused below.
        static constexpr Key kKeys[] = {
            {"unplug", &Parser::Unplug},
            {"stall", &Parser::Stall},
            {"trigger", &Parser::Trigger},
            {"short-frames", &Parser::ShortFrames},
            {"fail-control", &Parser::FailControl},
            {"slow-control", &Parser::SlowControl},
            {"rate", &Parser::Rate},
            {"front", &Parser::Front},
            {"seed", &Parser::Seed},
        };
        for (const Key& k : kKeys) {
            if (k.name != key.text) continue;
            if (std::find(seen_.begin(), seen_.end(), k.name) != seen_.end()) {
                return Fail("key " + Quote(key.text) + " given twice", key);
            }
            // Stores the table's own name, a literal that lives as long as the program. Refusing
            // repeats matters because handlers write straight into scenario_: a second "front"
            // would add to the first one's list.
            seen_.push_back(k.name);
            std::vector<Word> items;
            for (const Word& item : Split(value, ',')) {
                items.push_back(Trim(item));
                if (items.back().text.empty()) return Fail("empty item", items.back());
            }
            return (this->*k.parse)(key, items);
        }
        return Fail("unknown key " + Quote(key.text), key);
    }

    // ---- Values ----

    // A whole decimal number within [min, max].
    bool Number(const Word& w, uint64_t min, uint64_t max, uint64_t* out) {
        uint64_t value = 0;
        const char* end = w.text.data() + w.text.size();
        // from_chars takes no sign, blank or prefix for an unsigned value, so "-1" is refused as
        // not a number. It also steps over all digits of a number that is too large, so ptr == end
        // separates "too large" from "digits followed by something else".
        const auto [ptr, ec] = std::from_chars(w.text.data(), end, value);
        if (w.text.empty() || ec == std::errc::invalid_argument || ptr != end) {
            return Fail(Quote(w.text) + " is not a whole number", w);
        }
        if (ec == std::errc::result_out_of_range || value < min || value > max) {
            return Fail(Quote(w.text) + " is out of range (" + std::to_string(min) + " to " +
                            std::to_string(max) + ")",
                        w);
        }
        *out = value;
        return true;
    }

    // digits, optionally '.' and up to three decimals, scaled by 1000; false when malformed or
    // above `max_thousandths`.
    static bool Decimal(std::string_view text, int64_t max_thousandths, int64_t* out) {
        int64_t whole = 0;
        size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            whole = whole * 10 + (text[i] - '0');
            // Checked after each digit, so whole stays near the limit and a long run of digits
            // cannot overflow it.
            if (whole * 1000 > max_thousandths) return false;
        }
        if (i == 0) return false;
        int64_t fraction = 0;
        if (i < text.size()) {
            if (text[i] != '.' || i + 1 == text.size() || text.size() - i - 1 > 3) return false;
            // The first decimal is worth 100 thousandths, the next 10, then 1: "1.25" gives 1 *
            // 1000 + 200 + 50 = 1250.
            int64_t scale = 100;
            for (++i; i < text.size(); ++i, scale /= 10) {
                if (text[i] < '0' || text[i] > '9') return false;
                fraction += (text[i] - '0') * scale;
            }
        }
        *out = whole * 1000 + fraction;
        // The fraction can still pass a limit that the whole part met: with a limit of 2000,
        // "2.001" gets through the loop and is refused here.
        return *out <= max_thousandths;
    }

    bool Duration(const Word& w, int64_t max_ms, ScenarioMs* out) {
        std::string_view t = w.text;
        int64_t value = 0;
        bool ok = false;
        // Must be tested before "s", since "250ms" ends in that too. Decimal scales by 1000, so
        // 250 comes back as 250000 and is divided down again; a fraction of a millisecond is
        // refused. For seconds the thousandths are already milliseconds, and "1.5s" gives 1500.
        if (t.size() > 2 && t.substr(t.size() - 2) == "ms") {
            t.remove_suffix(2);
            ok = t.find('.') == std::string_view::npos && Decimal(t, max_ms * 1000, &value);
            value /= 1000;
        } else if (t.size() > 1 && t.back() == 's') {
            t.remove_suffix(1);
            ok = Decimal(t, max_ms, &value);
        } else {
            return Fail(Quote(w.text) + " is not a duration (like 250ms or 2s)", w);
        }
        if (!ok) {
            return Fail(
                Quote(w.text) + " is not a duration up to " + std::to_string(max_ms) + " ms", w);
        }
        *out = ScenarioMs(value);
        return true;
    }

    bool Percent(const Word& w, uint32_t* per_million) {
        int64_t thousandths = 0;
        // A lone "%" is too short to hold a number. Thousandths of a percent times 10 are parts
        // per million: 0.5% is 500, then 5000, and 100% is 1,000,000.
        if (w.text.size() < 2 || w.text.back() != '%' ||
            !Decimal(w.text.substr(0, w.text.size() - 1), 100'000, &thousandths)) {
            return Fail(Quote(w.text) + " is not a share from 0% to 100%", w);
        }
        *per_million = static_cast<uint32_t>(thousandths * 10);
        return true;
    }

    // "name:value" into its two halves.
    static bool Named(const Word& item, Word* name, Word* value) {
        // Splits at the first colon. Either half may come back empty; for "at:" the empty value is
        // then refused by Duration, at the position just after the colon.
        const size_t colon = item.text.find(':');
        if (colon == std::string_view::npos) return false;
        *name = Trim(Word{item.text.substr(0, colon), item.line, item.column});
        *value = Trim(Word{item.text.substr(colon + 1), item.line,
                           item.column + static_cast<int>(colon) + 1});
        return true;
    }

    // ---- Keys ----

    // at, every, count and, when `length_name` is given, the window's length.
    bool ScheduleOf(const Word& key, const std::vector<Word>& items, std::string_view length_name,
                    Schedule* out) {
        // Collected in a local copy and handed over after the checks between items have passed, as
        // these can run only once all items are known.
        Schedule s;
        bool has_at = false, has_every = false, has_length = false, has_count = false;
        for (const Word& item : items) {
            Word name, value;
            if (!Named(item, &name, &value)) {
                return Fail("expected NAME:VALUE, not " + Quote(item.text), item);
            }
            // Points at the flag of the item just matched. A repeated item skips its value, so the
            // message is about the repetition even when the second value is malformed as well.
            bool* seen = nullptr;
            if (name.text == "at") {
                seen = &has_at;
                if (!*seen && !Duration(value, kMaxDurationMs, &s.at)) return false;
            } else if (name.text == "every") {
                seen = &has_every;
                if (!*seen && !Duration(value, kMaxDurationMs, &s.every)) return false;
                if (!*seen && s.every.count() == 0) return Fail("\"every\" must be above 0", value);
            } else if (name.text == "count") {
                seen = &has_count;
                uint64_t n = 0;
                if (!*seen && !Number(value, 0, kMaxCount, &n)) return false;
                s.count = static_cast<uint32_t>(n);
            } else if (!length_name.empty() && name.text == length_name) {
                seen = &has_length;
                if (!*seen && !Duration(value, kMaxDurationMs, &s.length)) return false;
                if (!*seen && s.length.count() == 0) {
                    return Fail(Quote(length_name) + " must be above 0", value);
                }
            } else {
                return Fail("unknown item " + Quote(name.text) + " for " + std::string(key.text),
                            name);
            }
            if (*seen) return Fail("item " + Quote(name.text) + " given twice", name);
            *seen = true;
        }
        if (!has_at && !has_every) {
            return Fail(std::string(key.text) + " needs at:TIME or every:PERIOD", key);
        }
        if (!length_name.empty() && !has_length) {
            return Fail(std::string(key.text) + " needs " + std::string(length_name) + ":DURATION",
                        key);
        }
        // Schedule::Inside looks at the latest moment alone, which is right only while a window
        // closes before the next one opens. With every:10s, off:9s passes and off:10s does not.
        if (has_every && has_length && s.length >= s.every) {
            return Fail(std::string(length_name) + " must be shorter than every", key);
        }
        // A lone every:10s first happens 10 s after the start, not at once. To begin immediately
        // the text has to say at:0s as well.
        if (!has_at) s.at = s.every;
        *out = s;
        return true;
    }

    bool Unplug(const Word& key, const std::vector<Word>& items) {
        // emplace makes the optional hold a schedule before the items are read. That is harmless
        // on a fault, since Parse then discards the whole scenario. "off" is the name this key
        // gives to the window's length.
        return ScheduleOf(key, items, "off", &scenario_.unplug.emplace());
    }
    bool Stall(const Word& key, const std::vector<Word>& items) {
        return ScheduleOf(key, items, "for", &scenario_.stall.emplace());
    }
    bool Trigger(const Word& key, const std::vector<Word>& items) {
        return ScheduleOf(key, items, "", &scenario_.trigger.emplace());
    }

    // Accepts either every:N or a percentage, and sets just the matching field of the share. N
    // starts at 1 because Hit reads 0 as "no fixed interval" and goes on to the random share.
    bool ShareOf(const Word& key, const std::vector<Word>& items, Share* out) {
        if (items.size() != 1) return Fail(std::string(key.text) + " takes one item", key);
        Word name, value;
        if (Named(items[0], &name, &value)) {
            if (name.text != "every") {
                return Fail("unknown item " + Quote(name.text) + " for " + std::string(key.text),
                            name);
            }
            uint64_t n = 0;
            if (!Number(value, 1, kMaxEvery, &n)) return false;
            out->every = static_cast<uint32_t>(n);
            return true;
        }
        return Percent(items[0], &out->per_million);
    }
    bool ShortFrames(const Word& key, const std::vector<Word>& items) {
        return ShareOf(key, items, &scenario_.short_frames);
    }
    bool FailControl(const Word& key, const std::vector<Word>& items) {
        return ShareOf(key, items, &scenario_.fail_control);
    }

    bool SlowControl(const Word& key, const std::vector<Word>& items) {
        if (items.size() != 1) return Fail("slow-control takes one item", key);
        const Word& w = items[0];
        // One duration, or a range such as 100ms..200ms. A single decimal point does not match
        // "..", so 0.5s..1.5s splits in the right place.
        const size_t dots = w.text.find("..");
        if (dots == std::string_view::npos) {
            if (!Duration(w, kMaxSlowControlMs, &scenario_.slow_min)) return false;
            // Equal ends make NextControlDelay return a fixed delay without drawing a random
            // number.
            scenario_.slow_max = scenario_.slow_min;
            return true;
        }
        const Word low = Trim(Word{w.text.substr(0, dots), w.line, w.column});
        const Word high =
            Trim(Word{w.text.substr(dots + 2), w.line, w.column + static_cast<int>(dots) + 2});
        if (!Duration(low, kMaxSlowControlMs, &scenario_.slow_min) ||
            !Duration(high, kMaxSlowControlMs, &scenario_.slow_max)) {
            return false;
        }
        // NextControlDelay subtracts the ends and converts the result to unsigned, so a reversed
        // range would turn into a huge span.
        if (scenario_.slow_max < scenario_.slow_min) return Fail("range runs backwards", w);
        return true;
    }

    bool Rate(const Word& key, const std::vector<Word>& items) {
        if (items.size() != 1) return Fail("rate takes one item", key);
        const Word& w = items[0];
        if (w.text == "usb") {
            scenario_.rate = StreamRate::kUsb;
        } else if (w.text == "max") {
            // The length test below requires something in front of "fps"; a bare "fps" ends in the
            // general message. Number then holds the value to 1 to 1000, so 0fps is refused.
            scenario_.rate = StreamRate::kMax;
        } else if (w.text.size() > 3 && w.text.substr(w.text.size() - 3) == "fps") {
            uint64_t n = 0;
            if (!Number(Word{w.text.substr(0, w.text.size() - 3), w.line, w.column}, 1,
                        kMaxFramesPerSecond, &n)) {
                return false;
            }
            scenario_.rate = StreamRate::kFramesPerSecond;
            scenario_.frames_per_second = static_cast<uint32_t>(n);
        } else {
            return Fail(Quote(w.text) + " is not a rate (usb, max or like 15fps)", w);
        }
        return true;
    }

    bool Front(const Word& key, const std::vector<Word>& items) {
        if (items.size() > kMaxFrontDevices) {
            return Fail("at most " + std::to_string(kMaxFrontDevices) + " devices in front", key);
        }
        // Order and repeats are kept: "silent,silent,other" appends three devices in that order.
        for (const Word& w : items) {
            if (w.text == "foreign")
                scenario_.front.push_back(DeviceKind::kForeignTag);
            else if (w.text == "invalid")
                scenario_.front.push_back(DeviceKind::kInvalidReply);
            else if (w.text == "silent")
                scenario_.front.push_back(DeviceKind::kSilent);
            else if (w.text == "other")
                scenario_.front.push_back(DeviceKind::kOtherIds);
            else
                return Fail(
                    "unknown device " + Quote(w.text) + " (foreign, invalid, silent, other)", w);
        }
        return true;
    }

    bool Seed(const Word& key, const std::vector<Word>& items) {
        if (items.size() != 1) return Fail("seed takes one number", key);
        // The full 64-bit range is allowed, 0 included, because NextRandom works from any state.
        return Number(items[0], 0, UINT64_MAX, &scenario_.seed);
    }

    std::string_view origin_;
    std::string* error_;
    Scenario scenario_;
    std::vector<std::string_view> seen_;
};

// Reads a scenario file: a regular file, opened without waiting on it, of bounded size.
bool ReadScenarioFile(const std::string& path, std::string* text, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both kinds are then turned away by the test for
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot read scenario file " + Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asks about the open descriptor rather than the path, so the file checked is the file read
    // even if the path is replaced in between.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        *error = "scenario file " + Quote(path) + " is not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > kMaxScenarioFile) {
        ok = false;
        *error = "scenario file " + Quote(path) + " is larger than " +
                 std::to_string(kMaxScenarioFile) + " bytes";
    } else {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A signal arrived before any data was read; that is no error, so the read is simply
            // repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                *error = "cannot read scenario file " + Quote(path) + ": " + std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text->append(chunk, static_cast<size_t>(n));
            // Looked at after each chunk, so the text overshoots the limit by less than one chunk
            // of 4096 bytes before reading stops.
            if (text->size() > kMaxScenarioFile) {  // it grew while being read
                ok = false;
                *error = "scenario file " + Quote(path) + " is larger than " +
                         std::to_string(kMaxScenarioFile) + " bytes";
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
uint64_t NextRandom(uint64_t* state) {
    // The state moves by a fixed step and the lines below only mix a copy of it. Unsigned overflow
    // wraps by definition, so one seed gives one sequence everywhere.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

uint64_t Schedule::MomentsBy(ScenarioMs t) const {
    if (t < at) return 0;
    // The first moment is at itself, hence the + 1: with at 1 s and every 5 s, t = 11 s gives 10 /
    // 5 + 1 = 3. Without a period there is a single moment, and testing for that also avoids a
    // division by zero. A count of 0 sets no limit.
    uint64_t n = every.count() == 0 ? 1 : static_cast<uint64_t>((t - at) / every) + 1;
    if (count != 0) n = std::min<uint64_t>(n, count);
    return n;
}

bool Schedule::Inside(ScenarioMs t) const {
    const uint64_t n = MomentsBy(t);
    if (n == 0) return false;
    // The start of the latest moment's window. With at 1 s, every 5 s and length 2 s, t = 12 s has
    // n = 3 and last = 11 s, so it is inside, while 13 s is not, as the end is excluded. Once
    // count is used up n stops growing, and so the final window closes for good.
    const ScenarioMs last = at + every * static_cast<int64_t>(n - 1);
    return t < last + length;
}

std::optional<Scenario> ParseScenario(std::string_view text, std::string_view origin,
                                      std::string* error) {
    return Parser(origin, error).Parse(text);
}

std::optional<Scenario> LoadScenario(std::string_view setting, std::string* error) {
    // "1" asks for the default scenario. Otherwise an '=' marks scenario text, as no entry can do
    // without one, and anything else is taken as a path. A path containing '=' is therefore read
    // as text.
    if (setting == "1") return Scenario{};
    if (setting.find('=') != std::string_view::npos) {
        if (setting.size() > kMaxInline) {
            *error = "scenario longer than " + std::to_string(kMaxInline) +
                     " characters (use a scenario file)";
            return std::nullopt;
        }
        return ParseScenario(setting, "", error);
    }
    std::string text;
    const std::string path(setting);
    if (!ReadScenarioFile(path, &text, error)) return std::nullopt;
    // The path serves as origin, so messages name the file. Both strings are locals that outlive
    // the call, which the parser's views depend on.
    return ParseScenario(text, path, error);
}

// Assigning a fresh runner first clears the counters of an earlier run, so starting again with the
// same scenario repeats the same decisions. All times asked for later are measured from now.
void ScenarioRunner::Start(const Scenario& scenario, Clock::time_point now) {
    *this = ScenarioRunner{};
    scenario_ = scenario;
    running_ = true;
    start_ = now;
    // Three sequences from one seed, each its own.
    control_random_ = scenario.seed ^ 0x636F6E74726F6Cull;
    delay_random_ = scenario.seed ^ 0x64656C6179ull;
    frame_random_ = scenario.seed ^ 0x6672616D65ull;
}

ScenarioMs ScenarioRunner::Since(Clock::time_point now) const {
    // Cuts to whole milliseconds, so 1.9 ms after the start still counts as 1.
    return std::chrono::duration_cast<ScenarioMs>(now - start_);
}

bool ScenarioRunner::Unplugged(Clock::time_point now) const {
    return running_ && scenario_.unplug && scenario_.unplug->Inside(Since(now));
}

bool ScenarioRunner::Stalled(Clock::time_point now) const {
    return running_ && scenario_.stall && scenario_.stall->Inside(Since(now));
}

// A running total since the start, not the presses since the last call. A caller that polls late
// can compare it with its previous value and miss none.
uint64_t ScenarioRunner::TriggerPresses(Clock::time_point now) const {
    return running_ && scenario_.trigger ? scenario_.trigger->MomentsBy(Since(now)) : 0;
}

// Decides one event and advances the share's own state, so asking twice about the same event
// shifts all later answers. With every = 3 the events 3, 6 and 9 hit. Otherwise a number from 0 to
// 999,999 is drawn, and a share of 5000 hits when it is below 5000, about one time in 200.
bool ScenarioRunner::Hit(const Share& share, uint64_t* count, uint64_t* random) {
    if (!running_ || !share.Any()) return false;
    ++*count;
    if (share.every != 0) return *count % share.every == 0;
    return NextRandom(random) % 1'000'000 < share.per_million;
}

bool ScenarioRunner::NextControlFails() {
    return Hit(scenario_.fail_control, &controls_, &control_random_);
}

bool ScenarioRunner::NextFrameShort() {
    // Has its own counter and random state, so the number of control transfers in between does not
    // change which frames come out short.
    return Hit(scenario_.short_frames, &frames_, &frame_random_);
}

ScenarioMs ScenarioRunner::NextControlDelay() {
    // A maximum of 0 also means a minimum of 0, because the parser refuses reversed ranges.
    if (!running_ || scenario_.slow_max.count() == 0) return ScenarioMs(0);
    const auto span = static_cast<uint64_t>((scenario_.slow_max - scenario_.slow_min).count());
    if (span == 0) return scenario_.slow_min;
    // The + 1 makes the upper end reachable: for 100 to 200 ms the span is 100, the remainder runs
    // from 0 to 100 and the delay from 100 to 200 ms.
    return scenario_.slow_min + ScenarioMs(NextRandom(&delay_random_) % (span + 1));
}

}  // namespace korvel::sim
