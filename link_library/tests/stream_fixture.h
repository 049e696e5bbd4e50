// A started library with four registered frame buffers of the largest size.
#pragma once

#include <semaphore.h>

#include <memory>
#include <vector>

#include "sim_fixture.h"

namespace korvel::testing {

// Gives each streaming test a ring of four buffers that the fixture owns and the library fills,
// plus helpers that read progress back through the exports.
class Streaming : public SimulatedCamera {
  protected:
    static constexpr int kBuffers = 4;

    void SetUp() override {
        SimulatedCamera::SetUp();
        for (auto& b : storage_) b = std::make_unique<uint8_t[]>(KORVEL_MAX_BUFFER_SIZE);
        for (int i = 0; i < kBuffers; ++i) buffers_[i] = storage_[i].get();
        ASSERT_EQ(Korvel_RegisterBuffer(kBuffers, buffers_), 0);
        ASSERT_EQ(Korvel_GetDataSemaphoHandle(&semaphore_), 0);
        Bus().SetStreamRate(0);
    }
    // The memory in storage_ lives until the fixture object is destroyed, so the library's
    // pointers to it are dropped here first.
    void TearDown() override {
        Bus().SetStall(false);  // a silent camera would hold the stop for the 5 s frame wait
        SimulatedCamera::TearDown();
        Korvel_RegisterBuffer(0, nullptr);
    }

    // The newest frame lies in slot (counter - 1) % kBuffers: at counter 5 that is slot 0 again.
    static uint32_t Counter() {
        uint32_t counter = 0;
        Korvel_GetBufferIndex(&counter);
        return counter;
    }
    // The preset differs from every frame size and from 0, so a query that writes nothing stands
    // out.
    static uint32_t SlotSize(int slot) {
        uint32_t size = 0xFFFFFFFF;
        Korvel_GetBufDataSize(slot, &size);
        return size;
    }
    int SemaphoreCount() const {
        int value = -1;
        sem_getvalue(semaphore_, &value);
        return value;
    }
    void DrainSemaphore() const {
        while (sem_trywait(semaphore_) == 0) {
        }
    }
    // The underscore is needed because a member function cannot share its class's name.
    static bool Streaming_() { return (StatusWord() & KORVEL_STATUS_STREAMING) != 0; }

    std::unique_ptr<uint8_t[]> storage_[kBuffers];
    uint8_t* buffers_[kBuffers] = {};
    sem_t* semaphore_ = nullptr;
};

}  // namespace korvel::testing
