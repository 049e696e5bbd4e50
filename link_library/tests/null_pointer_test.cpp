// Every export that takes a pointer, given a null one: the result the header promises, nothing
// sent to the camera and no other output written. The table must name every such export of the
// public header, so a new one cannot go without its case.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvel_api.h"
#include "sim_fixture.h"

namespace korvel::testing {
namespace {

// The top bit of this marker is clear, so it is the same positive number as int32_t and as
// uint32_t. One constant can therefore seed and check both kinds of output.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// The output beside the null one, where an export has two or more.
struct Others {
    // Every member starts at the marker, so a call that fills the other output before it refuses
    // the null one is caught by the comparison after the call.
    int32_t a = kUntouched, b = kUntouched;
    uint32_t u = kUntouched, v = kUntouched;
};

// One row is one export with one of its pointers null. An export with several outputs has a row
// per output, because a check of the first pointer says nothing about the others.
struct NullCase {
    std::string export_name;
    std::string label;
    // Takes the outputs by reference, so that a row can pass the address of a live output beside
    // the null one. Rows without a second pointer ignore the argument.
    std::function<int32_t(Others&)> call;
    // Spelled out in each row because the exports differ: some refuse a null pointer with 1,
    // others with -1, and the two accepted calls return 0.
    int32_t result;
    bool sends;  // the call is accepted and sends its request
};

std::vector<NullCase> NullCases() {
    // The length decides whether a null buffer is an error. Korvel_DeviceRead with length 4 and no
    // buffer returns 1 and sends nothing, while the same call with length 0 returns 0 and sends
    // its request. Both tests below build this table anew, so a row added here is run and counted
    // as covered.
    return {
        {"Korvel_GetInformation", "out", [](Others&) { return Korvel_GetInformation(0, nullptr); },
         1, false},
        {"Korvel_GetVersion", "out", [](Others&) { return Korvel_GetVersion(0, nullptr); }, 1,
         false},
        {"Korvel_DeviceRead", "buffer", [](Others&) { return Korvel_DeviceRead(1, 0, 4, nullptr); },
         1, false},
        {"Korvel_DeviceRead", "zero length",
         [](Others&) { return Korvel_DeviceRead(1, 0, 0, nullptr); }, 0, true},
        {"Korvel_DeviceWrite", "buffer",
         [](Others&) { return Korvel_DeviceWrite(1, 0, 4, nullptr); }, 1, false},
        {"Korvel_I2CRead", "buffer", [](Others&) { return Korvel_I2CRead(0x50, 2, nullptr); }, 1,
         false},
        {"Korvel_I2CWrite", "buffer", [](Others&) { return Korvel_I2CWrite(0x50, 2, nullptr); }, 1,
         false},
        {"Korvel_EEPROMRead", "buffer", [](Others&) { return Korvel_EEPROMRead(1, 0, 4, nullptr); },
         -1, false},
        {"Korvel_EEPROMWrite", "buffer",
         [](Others&) { return Korvel_EEPROMWrite(2, 0, 4, nullptr); }, -1, false},
        {"Korvel_GetDevStatus", "buffer", [](Others&) { return Korvel_GetDevStatus(nullptr); }, 1,
         false},
        {"Korvel_GetShutterSpeed", "out", [](Others&) { return Korvel_GetShutterSpeed(nullptr); },
         -1, false},
        {"Korvel_GetGain", "out", [](Others&) { return Korvel_GetGain(nullptr); }, -1, false},
        {"Korvel_GetSharp", "out", [](Others&) { return Korvel_GetSharp(nullptr); }, -1, false},
        {"Korvel_GetAutoContrast", "out", [](Others&) { return Korvel_GetAutoContrast(nullptr); },
         -1, false},
        {"Korvel_GetColorDensity", "out", [](Others&) { return Korvel_GetColorDensity(nullptr); },
         -1, false},
        {"Korvel_GetWB", "red", [](Others& o) { return Korvel_GetWB(nullptr, &o.a); }, -1, false},
        {"Korvel_GetWB", "blue", [](Others& o) { return Korvel_GetWB(&o.a, nullptr); }, -1, false},
        {"Korvel_GetAWB", "out", [](Others&) { return Korvel_GetAWB(nullptr); }, -1, false},
        {"Korvel_Get1PushAWBResult", "red",
         [](Others& o) { return Korvel_Get1PushAWBResult(nullptr, &o.a); }, -1, false},
        {"Korvel_Get1PushAWBResult", "blue",
         [](Others& o) { return Korvel_Get1PushAWBResult(&o.a, nullptr); }, -1, false},
        {"Korvel_GetAE", "out", [](Others&) { return Korvel_GetAE(nullptr); }, -1, false},
        {"Korvel_GetAETarget", "out", [](Others&) { return Korvel_GetAETarget(nullptr); }, -1,
         false},
        {"Korvel_GetBacklightingAdjustment", "out",
         [](Others&) { return Korvel_GetBacklightingAdjustment(nullptr); }, -1, false},
        {"Korvel_GetAGC", "out", [](Others&) { return Korvel_GetAGC(nullptr); }, -1, false},
        {"Korvel_GetFlickerless", "out", [](Others&) { return Korvel_GetFlickerless(nullptr); }, -1,
         false},
        {"Korvel_GetMirror", "horizontal",
         [](Others& o) { return Korvel_GetMirror(nullptr, &o.a); }, -1, false},
        {"Korvel_GetMirror", "vertical", [](Others& o) { return Korvel_GetMirror(&o.a, nullptr); },
         -1, false},
        {"Korvel_GetStillCount", "out", [](Others&) { return Korvel_GetStillCount(nullptr); }, -1,
         false},
        {"Korvel_GetStillTimer", "out", [](Others&) { return Korvel_GetStillTimer(nullptr); }, -1,
         false},
        {"Korvel_GetStillSelect", "out", [](Others&) { return Korvel_GetStillSelect(nullptr); }, -1,
         false},
        {"Korvel_GetTrigMode", "out", [](Others&) { return Korvel_GetTrigMode(nullptr); }, -1,
         false},
        // The one getter that takes null outputs: it reads and fills the outputs given.
        {"Korvel_GetTrigSetting", "all three",
         [](Others&) { return Korvel_GetTrigSetting(0, nullptr, nullptr, nullptr); }, 0, true},
        {"Korvel_GetDVIResolution", "out", [](Others&) { return Korvel_GetDVIResolution(nullptr); },
         -1, false},
        {"Korvel_RegisterBuffer", "array",
         [](Others&) { return Korvel_RegisterBuffer(4, nullptr); }, 1, false},
        {"Korvel_GetBufferIndex", "out", [](Others&) { return Korvel_GetBufferIndex(nullptr); }, 1,
         false},
        {"Korvel_GetBufDataSize", "out", [](Others&) { return Korvel_GetBufDataSize(0, nullptr); },
         1, false},
        {"Korvel_GetBufferSize", "width",
         [](Others& o) { return Korvel_GetBufferSize(0, nullptr, &o.u, &o.v); }, 1, false},
        {"Korvel_GetBufferSize", "height",
         [](Others& o) { return Korvel_GetBufferSize(0, &o.u, nullptr, &o.v); }, 1, false},
        {"Korvel_GetBufferSize", "size",
         [](Others& o) { return Korvel_GetBufferSize(0, &o.u, &o.v, nullptr); }, 1, false},
        {"Korvel_GetDataSemaphoHandle", "out",
         [](Others&) { return Korvel_GetDataSemaphoHandle(nullptr); }, 1, false},
    };
}

class NullPointers : public SimulatedCamera {
  protected:
    // The base set-up runs first. A failed ASSERT here keeps the test body from running, so the
    // buffer checks at its end never start without the two buffers.
    void SetUp() override {
        SimulatedCamera::SetUp();
        // Registered buffers, so that a null array that were taken would change them.
        ASSERT_EQ(Korvel_RegisterBuffer(2, buffers_), 0);
    }
    // Registering zero buffers has to happen here at the latest: storage_ and buffers_ are members
    // and die with the fixture, right after this function.
    void TearDown() override {
        SimulatedCamera::TearDown();
        Korvel_RegisterBuffer(0, nullptr);
    }
    uint8_t storage_[2][16] = {};
    // Must stay declared after storage_, since members are initialised in declaration order and
    // these pointers are taken from it.
    uint8_t* buffers_[2] = {storage_[0], storage_[1]};
};

// All rows share one camera and one registration, so a row that changed the library's state could
// show up in a later row or in the buffer checks after the loop.
TEST_F(NullPointers, GetTheHeadersResultAndSendNothing) {
    for (const NullCase& c : NullCases()) {
        SCOPED_TRACE(c.export_name + ", null " + c.label);
        // Emptied for each row, so that the size checked below counts the requests of this call
        // alone.
        Bus().ClearLog();
        Others others;
        EXPECT_EQ(c.call(others), c.result);
        // An accepted row must send exactly one request. A refused row must send none, which shows
        // that the pointer is checked before the camera is asked.
        EXPECT_EQ(Bus().Log().size(), c.sends ? 1u : 0u);
        // Accepted calls are left out, because they may fill the outputs they are given.
        if (!c.sends) {
            EXPECT_EQ(others.a, kUntouched);
            EXPECT_EQ(others.u, static_cast<uint32_t>(kUntouched));
            EXPECT_EQ(others.v, static_cast<uint32_t>(kUntouched));
        }
    }
    uint32_t size = 0;
    // Index 1 is answered and index 2 is refused, so exactly the two buffers from SetUp are still
    // known. The row that passes a null array with a count of 4 must have changed neither the
    // array nor the count.
    EXPECT_EQ(Korvel_GetBufDataSize(1, &size), 0) << "the registered buffers stay registered";
    EXPECT_EQ(Korvel_GetBufDataSize(2, &size), 1);
}

// Every export of the public header with a pointer among its arguments.
std::set<std::string> ExportsTakingPointers() {
    // A header that cannot be opened raises no error here. The text stays empty, no declaration
    // matches and the returned set is empty, which the size check in the test catches.
    std::ifstream file(KORVEL_PUBLIC_HEADER);
    std::stringstream text;
    text << file.rdbuf();
    const std::string header = text.str();
    // The first group is the export's name, the second its whole argument list. [^)]* also matches
    // line breaks, so a declaration wrapped inside its parentheses is found, but the list ends at
    // the first closing parenthesis. An export declared with another return type or other spacing
    // before its name would not be seen.
    const std::regex declaration(R"(KORVEL_API int32_t (Korvel_\w+)\(([^)]*)\);)");
    std::set<std::string> names;
    // The iterator keeps pointing into the text, so it needs the named string and could not run
    // over a temporary one. The default-constructed iterator marks the end.
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it) {
        if ((*it)[2].str().find('*') != std::string::npos) names.insert((*it)[1].str());
    }
    return names;
}

TEST(NullPointerTable, CoversEveryExportTakingAPointer) {
    const std::set<std::string> declared = ExportsTakingPointers();
    ASSERT_GT(declared.size(), 30u) << "the header was not read: " << KORVEL_PUBLIC_HEADER;
    std::set<std::string> tabled;
    // The set folds the rows of one export into a single name: the two Korvel_GetWB rows count
    // once.
    for (const NullCase& c : NullCases()) tabled.insert(c.export_name);
    // Equality works both ways. It fails for an export that has no row and also for a row whose
    // export is gone from the header or no longer takes a pointer.
    EXPECT_EQ(tabled, declared);
}

}  // namespace
}  // namespace korvel::testing
