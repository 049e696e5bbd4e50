// The diagnostic log when it is off must cost the transfer thread nothing worth naming: a log
// call there is one relaxed load of the level. Beside it, the anchor (the loop alone) and a line
// written at level 3 to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "debug_log.h"

namespace {

void BM_Anchor(benchmark::State& state) {
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_Anchor);

void BM_LogOff(benchmark::State& state) {
    unsetenv("KORVEL_DEBUG");
    korvel::log::Start();
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        KORVEL_LOG(3, "frame %u short: %u of %u bytes", frame, frame / 2, frame);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_LogOff);

void BM_LogOnToDevNull(benchmark::State& state) {
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    setenv("KORVEL_DEBUG", "3", 1);
    korvel::log::Start();
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        KORVEL_LOG(3, "frame %u short: %u of %u bytes", frame, frame / 2, frame);
        benchmark::DoNotOptimize(frame);
    }
    unsetenv("KORVEL_DEBUG");
    korvel::log::Start();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
}
BENCHMARK(BM_LogOnToDevNull);

}  // namespace

BENCHMARK_MAIN();
