// A started library on the simulated camera, for the library's suites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "korvel_api.h"
#include "usb/sim_camera.h"

namespace korvel::testing {

// Polls `condition` every millisecond for at most `timeout`.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline uint32_t StatusWord() {
    uint32_t status = 0xFFFFFFFF;
    Korvel_GetInformation(0, &status);
    return status;
}

inline bool Connected() {
    return (StatusWord() & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

inline sim::Bus& Bus() {
    return sim::Bus::Instance();
}

// Selects the simulated camera, freshly powered, for the next Korvel_Init.
inline void PrepareSimulatedCamera() {
    setenv("KORVEL_SIMULATE", "1", 1);
    Bus().Reset();
}

// Fast timings, so that tests of behaviour over time take milliseconds.
inline sim::Timing FastTiming() {
    sim::Timing t;
    t.one_push_awb = std::chrono::milliseconds(60);
    t.save = std::chrono::milliseconds(60);
    t.port_cycle_off = std::chrono::milliseconds(150);
    t.still_unit = std::chrono::milliseconds(5);
    return t;
}

// Starts the library on a freshly powered simulated camera and waits until it is connected.
class SimulatedCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        PrepareSimulatedCamera();
        Bus().SetTiming(FastTiming());
        BeforeInit();
        ASSERT_EQ(Korvel_Init(), 0);
        if (ExpectCamera()) {
            ASSERT_TRUE(WaitFor(Connected)) << "the simulated camera was not found";
        }
        Bus().ClearLog();
    }
    void TearDown() override {
        Korvel_StopTrans();
        Korvel_Term();
    }
    virtual void BeforeInit() {}
    virtual bool ExpectCamera() { return true; }
};

}  // namespace korvel::testing
