#include "capture/still_capture.h"

#include <errno.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <thread>

#include "conversion/convert.h"
#include "frame_ring/data_semaphore.h"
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

namespace halvex {

namespace {

constexpr std::size_t kStillReadyByte = korvel::protocol::kStatusStillReady;
// A failed capture stays in the live window's caption this long.
constexpr int kCaptureNoticeMs = 5000;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint32_t Elapsed(std::uint32_t since) {
    const auto difference = static_cast<std::int32_t>(MillisecondClock() - since);
    return difference < 0 ? std::uint32_t(-std::int64_t(difference)) : std::uint32_t(difference);
}

void Notice(const std::string& text) {
    if (GuiBridge* bridge = GuiBridge::Instance()) {
        bridge->ShowLiveNotice(QString::fromLocal8Bit(text.c_str()), kCaptureNoticeMs);
    }
}

}  // namespace

std::int32_t GrabFrame(std::uint8_t* output, std::uint32_t limitMs) {
    const std::int32_t code = ViewerSettingsRecord().sensorSizeCode.load();
    const FrameSize frame = FrameSizeOf(code);
    const std::uint32_t frameBytes = std::uint32_t(frame.width) * std::uint32_t(frame.height) * 2;
    sem_t* semaphore = State().dataSemaphore.load();
    Korvel_StartTrans(code);

    const std::uint32_t started = MillisecondClock();
    int complete = 0;
    int index = 0;
    while (complete < 2) {
        // The camera may be away or silent for good: give up rather than hold the user
        // interface, which dispatches nothing while it grabs.
        if (Elapsed(started) > limitMs) break;
        SleepMs(1);
        std::uint32_t status = 0;
        if (Korvel_GetInformation(0, &status) != 0 || (status & KORVEL_STATUS_NOT_CONNECTED)) continue;
        if ((status & KORVEL_STATUS_STREAMING) == 0) {
            Korvel_StartTrans(code);
            continue;
        }
        if (korvel::TakeDataSignals(semaphore, 100) == 0) continue;
        std::uint32_t counter = 0;
        Korvel_GetBufferIndex(&counter);
        index = int((counter - 1) % kFrameBufferCount);
        std::uint32_t size = 0;
        if (Korvel_GetBufDataSize(index, &size) != 0 || size != frameBytes) continue;
        ++complete;
    }
    Korvel_StopTrans();
    const std::uint8_t* buffer = State().frameBuffers[index];
    if (complete < 2 || !buffer || !output) return 1;
    ConvertYuv422ToBgr24(frame.height, frame.width, buffer, output);
    return 0;
}

void ShootStills(bool continuous) {
    const ViewerSettings& settings = ViewerSettingsRecord();
    StopDisplayThread();
    Korvel_StopTrans();

    const std::int32_t count = continuous ? settings.stillCountIndex.load() + 1 : 1;
    const std::int32_t interval = continuous ? settings.stillIntervalIndex.load() + 1 : 1;
    const std::int32_t code = settings.sensorSizeCode.load();
    const std::int32_t imageQuality = settings.imageQuality.load();
    Korvel_SetStillCount(count);
    Korvel_SetStillTimer(interval);
    Korvel_SetFreeze(1, code);

    const std::uint32_t t0 = MillisecondClock();
    const std::string baseName = MakeCaptureBaseName(settings.dataFolder.Get());
    const FrameSize frame = FrameSizeOf(code);
    const std::size_t pictureBytes = std::size_t(frame.width) * frame.height * 3;
    std::unique_ptr<std::uint8_t[]> picture(new (std::nothrow) std::uint8_t[pictureBytes]());

    // The camera needs its count of pictures at its interval, and some time besides. Counts and
    // intervals outside the lists (a parameter file may hold any value) still give a bound.
    const std::int64_t waitLimitMs = (std::int64_t{interval} * count + 50) * 100;
    bool ready = false;
    while (true) {
        SleepMs(1);
        std::uint8_t status[5] = {};
        if (Korvel_GetDevStatus(status) == 0 && status[kStillReadyByte] == 1) {
            ready = true;
            break;
        }
        if (std::int64_t{Elapsed(t0)} > waitLimitMs) break;
    }

    std::string failure;
    if (!ready) {
        failure = "Capture failed: the camera took no picture";
    } else if (!picture) {
        failure = "Capture failed: out of memory";
    } else {
        const std::string_view mime = imageQuality != 0 ? "image/tiff" : "image/jpeg";
        for (std::int32_t i = 1; i <= count; ++i) {
            Korvel_SetStillSelect(i);
            const std::string path = MakeCaptureFileName(baseName, continuous, i, imageQuality);
            if (GrabFrame(picture.get(), kGrabFrameLimitMs) != 0) {
                failure = "Capture failed: no picture from the camera for " + path;
                continue;
            }
            const BgrPicture bgr{frame.width, frame.height,
                                 std::span<const std::uint8_t>(picture.get(), pictureBytes)};
            const std::int32_t saved = SaveImageFile(BuiltInImageEncoders(), mime, path, bgr);
            if (saved != kStillOk) {
                failure = std::string("Capture failed: ") + StillResultText(saved) + ": " + path;
            }
        }
    }

    Korvel_SetFreeze(0, code);
    RestartDisplayThread();
    if (!failure.empty()) Notice(failure);
}

}  // namespace halvex
