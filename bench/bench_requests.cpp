// What one vendor request costs through the library, alone and with several caller threads at
// once, against the transport's own cost for the same request.
//
//   bench_requests --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Library/threads:N: N caller threads each send the device status request (Korvel_GetDevStatus)
// to the simulated camera; the library's request lock serialises them. Wall-clock time per
// request and all threads' requests per second.
// LibraryBesideBusyCaller: one caller's requests while another thread keeps sending; the busy
// thread's requests per second beside them.
// Transport/threads:N: the same request straight into the simulated transport, with no library
// lock: the floor, which the simulated bus serialises with its own mutex.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "korvel_api.h"
#include "usb/sim_camera.h"
#include "usb/transport.h"
#include "zq880_protocol.h"

namespace {

// The timed loop: one device status request through the library an iteration.
void SendRequests(benchmark::State& state) {
    uint8_t status[korvel::protocol::kDevStatusLength];
    for (auto _ : state) {
        if (Korvel_GetDevStatus(status) != 0) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations());
}

void Library(benchmark::State& state) {
    SendRequests(state);
}
BENCHMARK(Library)->ThreadRange(1, 4)->UseRealTime();

// One caller's request while another thread sends requests without a pause (a settings panel
// beside a busy script): the wait for the lock is what a fair lock keeps short.
void LibraryBesideBusyCaller(benchmark::State& state) {
    std::atomic<bool> run{true};
    std::atomic<uint64_t> busy_requests{0};
    std::thread busy([&run, &busy_requests] {
        uint8_t status[korvel::protocol::kDevStatusLength];
        while (run.load(std::memory_order_relaxed)) {
            Korvel_GetDevStatus(status);
            busy_requests.fetch_add(1, std::memory_order_relaxed);
        }
    });
    SendRequests(state);
    run.store(false);
    busy.join();
    // The other caller's share: a lock that starves one caller shows it here.
    state.counters["busy_caller_per_second"] =
        benchmark::Counter(static_cast<double>(busy_requests.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(LibraryBesideBusyCaller)->UseRealTime();

korvel::usb::Transport* transport = nullptr;

void Transport(benchmark::State& state) {
    namespace protocol = korvel::protocol;
    const korvel::usb::SetupPacket setup{protocol::kVendorIn, protocol::kRequestDevStatus, 0, 0,
                                         protocol::kDevStatusLength};
    uint8_t status[protocol::kDevStatusLength];
    for (auto _ : state) {
        if (!transport->ControlTransfer(setup, status)) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Transport)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setenv("KORVEL_SIMULATE", "1", 1);
    korvel::sim::Bus::Instance().Reset();
    if (Korvel_Init() != 0) return 1;
    uint32_t info = KORVEL_STATUS_NOT_CONNECTED;
    while (Korvel_GetInformation(0, &info) == 0 && (info & KORVEL_STATUS_NOT_CONNECTED)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A second transport on the same simulated bus, opened on the camera, for the floor.
    auto floor = korvel::usb::CreateSimulatedTransport();
    if (!floor->Open(0)) return 1;
    transport = floor.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    floor->Close();
    Korvel_Term();
    return 0;
}
