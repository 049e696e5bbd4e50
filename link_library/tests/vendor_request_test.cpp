// The vendor request channel: setup fields of every wrapper, argument checks, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvel_api.h"
#include "library_state.h"
#include "sim_fixture.h"

namespace korvel::testing {
namespace {

struct WrapperCase {
    std::string name;
    std::function<int32_t(uint8_t*)> call;
    uint8_t type, request;
    uint16_t value, index, length;
    std::vector<uint8_t> out_data;  // expected data stage of an OUT request
};

std::vector<WrapperCase> WrapperCases() {
    return {
        {"DeviceRead",
         [](uint8_t* b) { return Korvel_DeviceRead(1, 0x30, 2, b); },
         0xC0,
         24,
         1,
         0x30,
         2,
         {}},
        {"DeviceWriteCutsDeviceAndAddress",
         [](uint8_t* b) { return Korvel_DeviceWrite(511, 0x12345, 3, b); },
         0x40,
         25,
         255,
         0x2345,
         3,
         {0xA0, 0xA1, 0xA2}},
        {"DeviceReadZeroLength",
         [](uint8_t* b) { return Korvel_DeviceRead(2, 7, 0, b); },
         0xC0,
         24,
         2,
         7,
         0,
         {}},
        {"I2CRead",
         [](uint8_t* b) { return Korvel_I2CRead(0xA1, 3, b); },
         0xC0,
         20,
         0,
         0x21,
         3,
         {}},
        {"I2CWriteSlaveA0",
         [](uint8_t* b) { return Korvel_I2CWrite(0xA0, 2, b); },
         0x40,
         21,
         0,
         0x20,
         2,
         {0xA0, 0xA1}},
        {"EEPROM1Read",
         [](uint8_t* b) { return Korvel_EEPROMRead(1, 0x10005, 4, b); },
         0xC0,
         22,
         1,
         0x0005,
         4,
         {}},
        {"EEPROM2Write",
         [](uint8_t* b) { return Korvel_EEPROMWrite(2, 9, 1, b); },
         0x40,
         23,
         0,
         9,
         1,
         {0xA0}},
        {"DevStatus", [](uint8_t* b) { return Korvel_GetDevStatus(b); }, 0xC0, 18, 0, 0, 5, {}},
        {"Freeze",
         [](uint8_t*) { return Korvel_SetFreeze(1, 3); },
         0x40,
         19,
         0,
         6,
         3,
         {0x00, 0x03, 0x01}},
    };
}

class Wrappers : public SimulatedCamera, public ::testing::WithParamInterface<WrapperCase> {};

TEST_P(Wrappers, SendExactlyTheirSetupPacket) {
    const WrapperCase& c = GetParam();
    uint8_t buffer[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    EXPECT_EQ(c.call(buffer), 0);
    const auto log = Bus().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bmRequestType, c.type);
    EXPECT_EQ(log[0].bRequest, c.request);
    EXPECT_EQ(log[0].wValue, c.value);
    EXPECT_EQ(log[0].wIndex, c.index);
    EXPECT_EQ(log[0].wLength, c.length);
    if (c.type == 0x40) {
        EXPECT_EQ(log[0].data, c.out_data);
    }
    EXPECT_TRUE(log[0].ok);
}

INSTANTIATE_TEST_SUITE_P(AllWrappers, Wrappers, ::testing::ValuesIn(WrapperCases()),
                         [](const auto& p) { return p.param.name; });

TEST_F(SimulatedCamera, OutOfRangeArgumentsSendNothing) {
    uint8_t buffer[4] = {};
    EXPECT_EQ(Korvel_EEPROMRead(3, 0, 1, buffer), -1);
    EXPECT_EQ(Korvel_EEPROMWrite(0, 0, 1, buffer), -1);
    EXPECT_EQ(Korvel_EEPROMRead(-1, 0, 1, buffer), -1);
    EXPECT_EQ(Korvel_SetFreeze(2, 0), 1);
    EXPECT_EQ(Korvel_SetFreeze(1, 4), 1);
    EXPECT_EQ(Korvel_SetFreeze(-1, 0), 1);
    EXPECT_EQ(Korvel_SetFreeze(0, -1), 1);
    // wLength has 16 bits: a longer request cannot be expressed.
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 0x10000, buffer), 1);
    EXPECT_TRUE(Bus().Log().empty());
}

TEST_F(SimulatedCamera, RegisterMemoriesRoundTrip) {
    const uint8_t out[3] = {0x11, 0x22, 0x33};
    uint8_t in[3] = {};
    ASSERT_EQ(Korvel_DeviceWrite(4, 0xFFFF, 1, out), 0);
    ASSERT_EQ(Korvel_DeviceRead(4, 0xFFFF, 1, in), 0);
    EXPECT_EQ(in[0], 0x11);
    // Device 3 has two-byte registers: register 0x10 and 0x11 do not overlap.
    const uint8_t reg10[2] = {0x34, 0x12}, reg11[2] = {0x78, 0x56};
    ASSERT_EQ(Korvel_DeviceWrite(3, 0x10, 2, reg10), 0);
    ASSERT_EQ(Korvel_DeviceWrite(3, 0x11, 2, reg11), 0);
    ASSERT_EQ(Korvel_DeviceRead(3, 0x10, 2, in), 0);
    EXPECT_EQ(in[0], 0x34);
    EXPECT_EQ(in[1], 0x12);
    // The two EEPROMs are separate memories.
    ASSERT_EQ(Korvel_EEPROMWrite(1, 0x100, 3, out), 0);
    ASSERT_EQ(Korvel_EEPROMRead(2, 0x100, 3, in), 0);
    EXPECT_NE(in[0], 0x11);
    ASSERT_EQ(Korvel_EEPROMRead(1, 0x100, 3, in), 0);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(out, out + 3));
    // An I2C slave takes its register pointer from the first byte written.
    const uint8_t i2c_write[3] = {0x05, 0xAB, 0xCD};
    const uint8_t pointer[1] = {0x05};
    ASSERT_EQ(Korvel_I2CWrite(0x50, 3, i2c_write), 0);
    ASSERT_EQ(Korvel_I2CWrite(0x50, 1, pointer), 0);
    ASSERT_EQ(Korvel_I2CRead(0x50, 2, in), 0);
    EXPECT_EQ(in[0], 0xAB);
    EXPECT_EQ(in[1], 0xCD);
}

TEST_F(SimulatedCamera, EepromKeepsItsContentsOverAReplugRegistersDoNot) {
    const uint8_t value[1] = {0x42};
    ASSERT_EQ(Korvel_EEPROMWrite(2, 0x20, 1, value), 0);
    ASSERT_EQ(Korvel_DeviceWrite(4, 0x20, 1, value), 0);
    Bus().Unplug();
    ASSERT_TRUE(WaitFor([] { return !Connected(); }));
    Bus().Replug();
    ASSERT_TRUE(WaitFor(Connected));
    uint8_t eeprom = 0, reg = 0;
    ASSERT_EQ(Korvel_EEPROMRead(2, 0x20, 1, &eeprom), 0);
    ASSERT_EQ(Korvel_DeviceRead(4, 0x20, 1, &reg), 0);
    EXPECT_EQ(eeprom, 0x42);
    EXPECT_EQ(reg, 0x00) << "unsaved registers are lost";
}

TEST_F(SimulatedCamera, FailedTransferResetsTheControlPipeOnceAndTheNextGoesThrough) {
    uint8_t byte = 0;
    Bus().FailNextControlTransfers(1);
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 1);
    EXPECT_EQ(Bus().ControlPipeResets(), 1);
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 0);
    EXPECT_EQ(Bus().ControlPipeResets(), 1);
    EXPECT_EQ(Bus().Log().size(), 2u);
}

TEST_F(SimulatedCamera, ShortInReplyReturnsSuccessAndKeepsTheRestOfTheBuffer) {
    const uint8_t values[4] = {1, 2, 3, 4};
    ASSERT_EQ(Korvel_DeviceWrite(1, 0x40, 4, values), 0);
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    Bus().ShortenNextInReplies(1, 2);
    EXPECT_EQ(Korvel_DeviceRead(1, 0x40, 4, buffer), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 0xEE, 0xEE}));
}

// Any argument the exports can be given ends in one of their result codes: random device
// numbers, addresses, lengths (including ones wLength cannot carry), EEPROM numbers and freeze
// arguments, with the buffers the caller must supply.
TEST_F(SimulatedCamera, RandomArgumentsGiveOnlyTheirResultCodes) {
    std::mt19937 rng(7);
    auto any = [&] { return static_cast<uint32_t>(rng()); };
    std::vector<uint8_t> buffer(0x10000);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t length = (i % 10 == 0) ? any() : any() % 300;
        uint8_t* data = length <= buffer.size() ? buffer.data() : nullptr;  // never sent
        const int32_t eeprom = static_cast<int32_t>(any() % 7) - 2;
        const std::vector<int32_t> results = {
            Korvel_DeviceRead(any(), any(), length, data),
            Korvel_DeviceWrite(any(), any(), length, data),
            Korvel_I2CRead(any(), length, data),
            Korvel_I2CWrite(any(), length, data),
            Korvel_EEPROMRead(eeprom, any(), length, data),
            Korvel_EEPROMWrite(eeprom, any(), length, data),
            Korvel_SetFreeze(static_cast<int32_t>(any() % 5) - 1,
                             static_cast<int32_t>(any() % 7) - 1),
            Korvel_GetDevStatus(buffer.data()),
        };
        for (size_t k = 0; k < results.size(); ++k) {
            const bool eeprom_call = k == 4 || k == 5;
            const bool out_of_range = eeprom_call && eeprom != 1 && eeprom != 2;
            if (out_of_range) {
                EXPECT_EQ(results[k], -1);
            } else if (length > 0xFFFF && k < 6) {
                EXPECT_EQ(results[k], 1) << "call " << k << ", length " << length;
            } else {
                EXPECT_TRUE(results[k] == 0 || results[k] == 1) << "call " << k;
            }
        }
    }
    EXPECT_EQ(Bus().RequestsWhileClosed(), 0);
}

// The simulated camera is the product's default camera and runs for days: its request log keeps
// the newest requests only. Under the sanitizers a tenth of the reads keeps the run short; that
// is still far more than the log holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kManyReads = 100'000;
#else
constexpr int kManyReads = 1'000'000;
#endif

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(SimulatedCamera, ManyRegisterReadsKeepTheLogAndMemoryBounded) {
    uint8_t byte = 0;
    for (size_t i = 0; i < sim::kLogCapacity; ++i) ASSERT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 0);
    const long before = ResidentKiB();
    for (int i = 0; i < kManyReads; ++i) Korvel_DeviceRead(1, static_cast<uint32_t>(i), 1, &byte);
    const long growth = ResidentKiB() - before;
    const auto log = Bus().Log();
    ASSERT_EQ(log.size(), sim::kLogCapacity);
    // The newest requests are the ones kept, oldest first.
    EXPECT_EQ(log.back().wIndex, static_cast<uint16_t>(kManyReads - 1));
    EXPECT_EQ(log.front().wIndex, static_cast<uint16_t>(kManyReads - sim::kLogCapacity));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing there.
    EXPECT_LT(growth, 8 * 1024) << "KiB more resident memory after the reads";
#else
    (void)growth;
#endif
}

// Big data stages are bounded too: the log drops its oldest entries to stay under its byte limit.
TEST_F(SimulatedCamera, LogKeepsItsDataUnderItsByteLimit) {
    std::vector<uint8_t> buffer(0xFFFF);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Korvel_EEPROMRead(1, 0, 0xFFFF, buffer.data()), 0);
    size_t bytes = 0;
    const auto log = Bus().Log();
    for (const auto& entry : log) bytes += entry.data.size();
    EXPECT_LE(bytes, sim::kLogDataCapacity);
    EXPECT_GT(log.size(), 1u);
}

// Several threads send requests while the camera is unplugged and plugged in again: every
// request ends with 0 or 1, none reaches a closed device, and the channel works afterwards.
TEST_F(SimulatedCamera, RequestsRaceUnplugAndReplug) {
    std::atomic<bool> stop{false};
    std::atomic<int> successes{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint8_t buffer[4] = {static_cast<uint8_t>(t)};
            while (!stop.load()) {
                const int r = (t % 2) ? Korvel_DeviceWrite(1, 0x200 + t, 4, buffer)
                                      : Korvel_DeviceRead(1, 0x200 + t, 4, buffer);
                (r == 0 ? successes : failures).fetch_add(1);
                EXPECT_TRUE(r == 0 || r == 1);
            }
        });
    }
    for (int i = 0; i < 4; ++i) {
        Bus().Unplug();
        WaitFor([] { return !Connected(); }, std::chrono::milliseconds(500));
        Bus().Replug();
        WaitFor(Connected, std::chrono::milliseconds(500));
    }
    stop.store(true);
    for (auto& t : threads) t.join();
    EXPECT_GT(successes.load(), 0);
    EXPECT_GT(failures.load(), 0);
    EXPECT_EQ(Bus().RequestsWhileClosed(), 0);
    EXPECT_EQ(Connection().in_flight.load(), 0);
    uint8_t byte = 0;
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 0);
}

}  // namespace
}  // namespace korvel::testing
