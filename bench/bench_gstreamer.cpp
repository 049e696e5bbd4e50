// What korvelsrc costs beside the library's plain C consumer, and what the RTSP server costs.
//
//   bench_gstreamer --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Consumer/size/usb_rate/korvelsrc: one iteration is one run of a program
// taking a number of frames from the simulated camera: `korvel stream --count` (the C consumer:
// waits and counts, copies nothing) or `gst-launch-1.0 korvelsrc num-buffers=... ! fakesink`
// (one checked copy into a pool buffer per frame). Rate 0: the camera sends as fast as it can
// (rate=max; frames/s is what the consumer keeps up with); rate 1: the camera's own USB rate
// (frames/s is the camera's; CPU per frame is what the consumer adds). Counters: frames/s and
// the child's CPU (user + system, every thread, the simulated camera's included) per frame,
// both for the frames after the first five (start-up and the first five frames apart, in
// cpu_ms_first5). Sizes: 0 640x480, 1 1920x1080, 2 2048x1536.
// RtspServer/<codec>: korvel-rtsp-server at 1920x1080 at the camera's own (USB) rate while two
// ffmpeg clients decode for kRtspSeconds; the server's CPU share of one core and per frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kFramesAtMax = 300;
constexpr int kFramesAtUsb = 60;
constexpr int kRtspSeconds = 10;

struct Size {
    const char* name;  // for korvel --size
    int width, height;
};
constexpr Size kSizes[] = {{"VGA", 640, 480}, {"1080p", 1920, 1080}, {"QXGA", 2048, 1536}};

// The environment of the tests (hermetic GStreamer registry and plugins) plus `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::stringstream gst{std::string(KORVEL_BENCH_GST_ENV)};
    for (std::string item; std::getline(gst, item, '|');) env.push_back(item);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const char* output = "/dev/null") {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

struct RunCost {
    double wall = 0, cpu = 0;
    bool ok = false;
};

RunCost RunConsumer(bool gstreamer, const Size& size, int frames,
                    const std::vector<std::string>& env) {
    std::vector<std::string> args;
    if (gstreamer) {
        args = {KORVEL_BENCH_GST_LAUNCH,
                "-q",
                "korvelsrc",
                "num-buffers=" + std::to_string(frames),
                "!",
                "video/x-raw,width=" + std::to_string(size.width) +
                    ",height=" + std::to_string(size.height),
                "!",
                "fakesink"};
    } else {
        args = {KORVEL_BENCH_KORVEL, "stream",  "--size",
                size.name,           "--count", std::to_string(frames)};
    }
    RunCost cost;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(args, env);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return cost;
    }
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    cost.ok = true;
    return cost;
}

// Each iteration runs the program for kShortRun frames and for the full count: the difference
// is the cost of the frames alone, without the start-up (a GStreamer pipeline's is larger).
void Consumer(benchmark::State& state) {
    const Size& size = kSizes[state.range(0)];
    const bool usb_rate = state.range(1) == 1;
    const bool gstreamer = state.range(2) == 1;
    const int frames = usb_rate ? kFramesAtUsb : kFramesAtMax;
    constexpr int kShortRun = 5;
    const auto env = Environment({usb_rate ? "KORVEL_SIMULATE=1" : "KORVEL_SIMULATE=rate=max"});
    double cpu = 0, wall = 0, startup_cpu = 0;
    for (auto _ : state) {
        const RunCost shorter = RunConsumer(gstreamer, size, kShortRun, env);
        const RunCost full = RunConsumer(gstreamer, size, frames, env);
        if (!shorter.ok || !full.ok) {
            state.SkipWithError("the consumer failed");
            return;
        }
        state.SetIterationTime(full.wall);
        wall += full.wall - shorter.wall;
        cpu += full.cpu - shorter.cpu;
        startup_cpu += shorter.cpu;
    }
    const double counted = double(frames - kShortRun) * double(state.iterations());
    state.counters["frames/s"] = counted / wall;
    state.counters["cpu_ms/frame"] = cpu * 1000 / counted;
    state.counters["cpu_ms_first5"] = startup_cpu * 1000 / double(state.iterations());
}

// User + system CPU seconds of a running process.
double ProcessCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void RtspServer(benchmark::State& state) {
    const bool mjpeg = state.range(0) == 1;
    const std::string out = "/tmp/bench_gstreamer_server." + std::to_string(getpid());
    const auto env = Environment({"KORVEL_SIMULATE=1"});
    for (auto _ : state) {
        const pid_t server = Spawn({KORVEL_BENCH_SERVER, "--port", "0", "--size", "1920x1080",
                                    "--codec", mjpeg ? "mjpeg" : "h264"},
                                   env, out.c_str());
        std::string url;
        for (int i = 0; i < 100 && url.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::ifstream text(out);
            std::string word;
            while (text >> word) {
                if (word.rfind("rtsp://", 0) == 0) url = word;
            }
        }
        if (server < 0 || url.empty()) {
            if (server > 0) kill(server, SIGKILL);
            state.SkipWithError("the server did not start");
            return;
        }
        const std::vector<std::string> client = {KORVEL_BENCH_FFMPEG,
                                                 "-nostdin",
                                                 "-v",
                                                 "error",
                                                 "-rtsp_transport",
                                                 "tcp",
                                                 "-i",
                                                 url,
                                                 "-t",
                                                 std::to_string(kRtspSeconds + 4),
                                                 "-f",
                                                 "null",
                                                 "-"};
        const pid_t a = Spawn(client, env), b = Spawn(client, env);
        std::this_thread::sleep_for(std::chrono::seconds(3));  // both playing, encoder warm
        const double cpu_before = ProcessCpu(server);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kRtspSeconds));
        const double cpu = ProcessCpu(server) - cpu_before;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        kill(a, SIGTERM);
        kill(b, SIGTERM);
        waitpid(a, nullptr, 0);
        waitpid(b, nullptr, 0);
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        // The camera's rate at 1080p: the USB bulk rate over the frame's bytes.
        const double camera_fps = 40e6 / (1920.0 * 1080 * 2);
        state.counters["server_cpu_%core"] = cpu / seconds * 100;
        state.counters["cpu_ms/frame"] = cpu * 1000 / (camera_fps * seconds);
    }
    std::remove(out.c_str());
}

}  // namespace

// Each pair side by side (program 0 korvel stream, 1 korvelsrc), so that both see the same load.
void Pairs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"size", "usb_rate", "korvelsrc"});
    for (int rate : {0, 1}) {
        for (int size : {0, 1, 2}) {
            for (int program : {0, 1}) b->Args({size, rate, program});
        }
    }
}
BENCHMARK(Consumer)->Apply(Pairs)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(RtspServer)->DenseRange(0, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
