// The whole live pipeline of the viewer, with its windows on Qt's offscreen platform and the
// library on the simulated camera: the display thread converting, scaling and handing each
// frame to the image area, which paints it.
//
// For each zoom mode and quality, the viewer runs for a few seconds and reports:
//   shown/s      frames the display thread converted and drew
//   completed/s  frames the library completed (the camera's rate)
//   cpu_ms/frame display thread processor time per shown frame
// "camera" runs at the simulated camera's USB 2.0 rate (every completed frame should be shown);
// "fast" lets the simulator deliver frames as fast as it can.
//
// BM_StopWithoutFrames stops the display thread while the camera sends nothing (stalled, still
// attached): the display thread notices only when its wait for a frame ends, and the
// user-interface thread waits for it meanwhile. It reports, per stop:
//   wall_ms      how long StopDisplayThread took
//   gui_cpu_ms   the user-interface thread's processor time during it
//   gui_cpu_%    the two in proportion (a waiting thread should use next to nothing)
//
//   bench_viewer [--benchmark_filter=...]   (KORVEL_BENCH_SECONDS sets the run length, default 3)
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QScrollBar>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "korvel_api.h"
#include "panel/control_panel.h"
#include "shell/live_window.h"
#include "shell/viewer_app.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "usb/sim_camera.h"
#include "viewer_settings/viewer_settings.h"

namespace {

using korvel::halvex::State;

void Dispatch(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Seconds() {
    const char* text = std::getenv("KORVEL_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 3;
    return seconds > 0 ? seconds : 3;
}

// args: zoom mode, zoom quality, fast (0 camera rate, 1 as fast as possible)
void BM_LiveView(benchmark::State& bench) {
    const int zoom = int(bench.range(0));
    const int quality = int(bench.range(1));
    const bool fast = bench.range(2) != 0;
    korvel::sim::Bus::Instance().Reset();
    korvel::sim::Bus::Instance().SetStreamRate(fast ? 0 : korvel::sim::kUsbBulkRate);
    korvel::ViewerSettings& settings = korvel::ViewerSettingsRecord();
    korvel::ResetViewerSettings(settings);
    settings.zoom_mode = zoom;
    settings.zoom_quality = quality;

    korvel::halvex::StartViewer();
    // The fit mode scales into a 1280 x 720 client area, the others show 1920 x 1080 pictures
    // at their size in the window's 640 x 480.
    if (zoom == 3) korvel::halvex::Live()->resize(1280, 720);
    Dispatch(std::chrono::milliseconds(1500));  // streaming started, the first frames shown

    for (auto _ : bench) {
        std::uint32_t counter0 = 0, counter1 = 0;
        Korvel_GetBufferIndex(&counter0);
        const std::uint64_t shown0 = State().frames_shown.load();
        const std::uint64_t cpu0 = State().display_cpu_nanoseconds.load();
        const auto t0 = std::chrono::steady_clock::now();
        Dispatch(std::chrono::seconds(Seconds()));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Korvel_GetBufferIndex(&counter1);
        const double shown = double(State().frames_shown.load() - shown0);
        const double cpu = double(State().display_cpu_nanoseconds.load() - cpu0);
        bench.SetIterationTime(seconds);
        bench.counters["shown/s"] = shown / seconds;
        bench.counters["completed/s"] = double(counter1 - counter0) / seconds;
        bench.counters["cpu_ms/frame"] = shown > 0 ? cpu / shown / 1e6 : 0.0;
    }

    korvel::halvex::Panel()->close();
    korvel::halvex::ShutDownViewer();
}

void LiveViewArguments(benchmark::internal::Benchmark* b) {
    for (int fast : {0, 1}) {
        for (int zoom : {0, 1, 2, 3}) {
            for (int quality : {7, 3, 5}) b->Args({zoom, quality, fast});
        }
    }
    b->ArgNames({"zoom", "quality", "fast"});
}
BENCHMARK(BM_LiveView)
    ->Apply(LiveViewArguments)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

double ThreadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

bool DispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Dispatch(std::chrono::milliseconds(5));
    }
    return true;
}

// The display thread is stopped from the user-interface thread while no frame arrives.
void BM_StopWithoutFrames(benchmark::State& bench) {
    korvel::sim::Bus& bus = korvel::sim::Bus::Instance();
    bus.Reset();
    korvel::ResetViewerSettings(korvel::ViewerSettingsRecord());
    korvel::halvex::StartViewer();
    double wall = 0, cpu = 0;
    int stops = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        bus.SetStall(false);
        korvel::halvex::RestartDisplayThread();
        const std::uint64_t shown = State().frames_shown.load();
        if (!DispatchUntil([&] { return State().frames_shown.load() > shown; },
                           std::chrono::seconds(5))) {
            bench.SkipWithError("no frame shown before the stall");
            break;
        }
        bus.SetStall(true);
        Dispatch(std::chrono::milliseconds(150));  // the last frame has landed; none follows
        bench.ResumeTiming();

        const double cpu0 = ThreadCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        korvel::halvex::StopDisplayThread();
        const auto t1 = std::chrono::steady_clock::now();
        cpu += ThreadCpuMs() - cpu0;
        wall += std::chrono::duration<double, std::milli>(t1 - t0).count();
        ++stops;
    }
    bus.SetStall(false);
    if (stops > 0) {
        bench.counters["wall_ms"] = wall / stops;
        bench.counters["gui_cpu_ms"] = cpu / stops;
        bench.counters["gui_cpu_%"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    }
    korvel::halvex::Panel()->close();
    korvel::halvex::ShutDownViewer();
}
BENCHMARK(BM_StopWithoutFrames)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KORVEL_SIMULATE", "1", 1);
    // The viewer reads and writes its parameter file in the working directory.
    const auto folder =
        std::filesystem::temp_directory_path() / ("bench_viewer_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}
