#include "capture/still_capture.h"

#include <errno.h>
#include <time.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <thread>

#include "conversion/convert.h"
#include "frame_ring/frame_reader.h"
#include "korvel_api.h"
#include "shell/display_thread.h"
#include "shell/gui_bridge.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "still_image/capture_name.h"
#include "still_image/image_encoders.h"
#include "still_image/still_result.h"
#include "viewer_settings/viewer_settings.h"
#include "zq880_protocol.h"

namespace korvel::halvex {

namespace {

constexpr std::size_t kStillReadyByte = korvel::protocol::kStatusStillReady;
// A failed capture stays in the live window's caption this long.
constexpr int kCaptureNoticeMs = 5000;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t Elapsed(std::uint32_t since) {
    const auto difference = static_cast<std::int32_t>(MillisecondClock() - since);
    return difference < 0 ? std::uint32_t(-std::int64_t(difference)) : std::uint32_t(difference);
}

// A capture runs on the user-interface thread. Its waits take the windows' events, so they are
// drawn, moved and closed meanwhile and a stop request gets through.
std::atomic<bool> g_capturing{false};
std::atomic<bool> g_stopRequested{false};

void KeepWindowsResponsive() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

bool StopRequested() {
    return g_stopRequested.load();
}

void Notice(const std::string& text) {
    if (GuiBridge* bridge = GuiBridge::Instance()) {
        bridge->ShowLiveNotice(QString::fromLocal8Bit(text.c_str()), kCaptureNoticeMs);
    }
}

}  // namespace

std::int32_t GrabFrame(std::uint8_t* output, std::uint32_t limitMs) {
    const std::int32_t code = ViewerSettingsRecord().sensor_size_code.load();
    const FrameSize frame = FrameSizeOf(code);
    const std::uint32_t frameBytes = std::uint32_t(frame.width) * std::uint32_t(frame.height) * 2;
    korvel::FrameReader reader(State().data_semaphore.load(), State().frame_buffers);
    reader.Expect(frameBytes);
    Korvel_StartTrans(code);

    const std::uint32_t started = MillisecondClock();
    int complete = 0;
    while (complete < 2) {
        // The camera may be away or silent for good: give up rather than hold the user
        // interface, which dispatches nothing while it grabs.
        if (Elapsed(started) > limitMs || StopRequested()) break;
        SleepMs(1);
        KeepWindowsResponsive();
        std::uint32_t status = 0;
        if (Korvel_GetInformation(0, &status) != 0 || (status & KORVEL_STATUS_NOT_CONNECTED))
            continue;
        if ((status & KORVEL_STATUS_STREAMING) == 0) {
            Korvel_StartTrans(code);
            continue;
        }
        // The second whole frame is the picture: it is converted straight out of its slot, and
        // one the library began rewriting meanwhile does not count.
        const korvel::FrameInfo info =
            reader.Read(std::chrono::milliseconds(100), [&](std::span<const std::uint8_t> yuv) {
                if (complete == 1 && output) {
                    ConvertYuv422ToBgr24(frame.height, frame.width, yuv.data(), output);
                }
            });
        if (info.status == korvel::FrameStatus::kFrame) ++complete;
    }
    Korvel_StopTrans();
    return complete < 2 || !output ? 1 : 0;
}

void RequestStillCaptureStop() {
    if (g_capturing.load()) g_stopRequested.store(true);
}

void ShootStills(bool continuous) {
    // Its waits dispatch events, which may bring another Still command.
    if (g_capturing.exchange(true)) return;
    g_stopRequested.store(false);
    struct Done {
        ~Done() {
            g_capturing.store(false);
            g_stopRequested.store(false);
        }
    } done;
    const ViewerSettings& settings = ViewerSettingsRecord();
    // List positions + 1, without overflow for any position a parameter file may hold.
    const std::int64_t wantedCount =
        continuous ? std::int64_t{settings.still_count_index.load()} + 1 : 1;
    const std::int64_t wantedInterval =
        continuous ? std::int64_t{settings.still_interval_index.load()} + 1 : 1;
    // The camera refuses other values and would take some other number of pictures: a count
    // from a damaged parameter file must not drive the loop below (a million pictures).
    if (wantedCount < 1 || wantedCount > kStillCountMax || wantedInterval < 1 ||
        wantedInterval > kStillTimerMax) {
        Notice(
            "Capture refused: choose \"Number of shoot\" and \"Shooting Interval\" in the "
            "control panel");
        return;
    }
    const auto count = static_cast<std::int32_t>(wantedCount);
    const auto interval = static_cast<std::int32_t>(wantedInterval);

    StopDisplayThread();
    Korvel_StopTrans();

    const std::int32_t code = settings.sensor_size_code.load();
    const std::int32_t image_quality = settings.image_quality.load();
    Korvel_SetStillCount(count);
    Korvel_SetStillTimer(interval);
    Korvel_SetFreeze(1, code);

    const std::uint32_t t0 = MillisecondClock();
    const std::string baseName = MakeCaptureBaseName(settings.data_folder.Get());
    const FrameSize frame = FrameSizeOf(code);
    const std::size_t pictureBytes = std::size_t(frame.width) * frame.height * 3;
    std::unique_ptr<std::uint8_t[]> picture(new (std::nothrow) std::uint8_t[pictureBytes]());

    // The camera needs its count of pictures at its interval, and some time besides.
    const std::int64_t waitLimitMs = (std::int64_t{interval} * count + 50) * 100;
    bool ready = false;
    while (!StopRequested()) {
        SleepMs(1);
        KeepWindowsResponsive();
        std::uint8_t status[5] = {};
        if (Korvel_GetDevStatus(status) == 0 && status[kStillReadyByte] == 1) {
            ready = true;
            break;
        }
        if (std::int64_t{Elapsed(t0)} > waitLimitMs) break;
    }

    std::string failure;
    std::int32_t saved = 0;
    if (StopRequested()) {
        failure = "Capture stopped before the camera had its pictures";
    } else if (!ready) {
        failure = "Capture failed: the camera took no picture";
    } else if (!picture) {
        failure = "Capture failed: out of memory";
    } else {
        const std::string_view mime = image_quality != 0 ? "image/tiff" : "image/jpeg";
        for (std::int32_t i = 1; i <= count; ++i) {
            if (StopRequested()) {
                if (failure.empty()) {
                    failure = "Capture stopped: " + std::to_string(saved) + " of " +
                              std::to_string(count) + " pictures saved";
                }
                break;
            }
            Korvel_SetStillSelect(i);
            const std::string path = MakeCaptureFileName(baseName, continuous, i, image_quality);
            if (GrabFrame(picture.get(), kGrabFrameLimitMs) != 0) {
                if (!StopRequested()) {
                    failure = "Capture failed: no picture from the camera for " + path;
                }
                continue;
            }
            const BgrPicture bgr{frame.width, frame.height,
                                 std::span<const std::uint8_t>(picture.get(), pictureBytes)};
            const std::int32_t result = SaveImageFile(BuiltInImageEncoders(), mime, path, bgr);
            if (result != kStillOk) {
                failure = std::string("Capture failed: ") + StillResultText(result) + ": " + path;
            } else {
                ++saved;
            }
        }
    }

    Korvel_SetFreeze(0, code);
    RestartDisplayThread();
    if (!failure.empty()) Notice(failure);
}

}  // namespace korvel::halvex
