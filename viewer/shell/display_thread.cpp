// The display thread: the viewer's live pipeline. On every wake-up of the data semaphore it
// takes the newest completed frame, converts it into the display bitmap of the frame size,
// hands a copy to the movie recording when that is ready for one, scales it into the live
// window's picture slot and asks the image area to paint it. Once a second it writes the shown
// and completed frame rates into the live window's caption.
#include <QImage>
#include <QString>

#include <errno.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "conversion/convert.h"
#include "frame_ring/data_semaphore.h"
#include "frame_ring/ring_read.h"
#include "korvel_api.h"
#include "scaling/scale.h"
#include "shell/display_thread.h"
#include "shell/gui_bridge.h"
#include "shell/live_rates.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "viewer_settings/viewer_settings.h"

namespace halvex {

namespace {

// The byte of the device status block that reads 1 while the camera holds still pictures.
constexpr int kStillReadyByte = 2;
constexpr int kFrameWaitMs = 1000;


// The drawing state of one display thread run: its scaler (filter tables for the current size
// pair) and the picture it scales into before swapping it into the slot.
struct Drawing {
    korvel::Scaler scaler;
    QImage picture;
};

void UpdateLiveCaption(LiveRateRing& rates, GuiBridge* bridge) {
    const std::optional<LiveRates> figures = rates.Tick(MillisecondClock());
    if (!figures || !bridge || !bridge->LiveWindowExists()) return;
    char text[64];
    // The process locale's decimal separator, as the user reads numbers.
    std::snprintf(text, sizeof text, "Live %.2f/%.2f", figures->shown, figures->completed);
    bridge->SendLiveCaption(QString::fromLocal8Bit(text));
}

std::uint64_t ThreadCpuNanoseconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::uint64_t(used.tv_sec) * 1000000000u + std::uint64_t(used.tv_nsec);
}

}  // namespace

std::uint32_t MillisecondClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(std::uint64_t(now.tv_sec) * 1000u +
                                      std::uint64_t(now.tv_nsec) / 1000000u);
}

void ApplyZoom(GuiBridge* bridge) {
    if (!bridge || !bridge->LiveWindowExists()) return;
    const ViewerSettings& settings = ViewerSettingsRecord();
    const FrameSize frame = FrameSizeOf(settings.sensorSizeCode.load());
    bridge->SetContentSize(LiveContentSize({frame.width, frame.height}, settings.zoomMode.load(),
                                           bridge->ClientSize()));
    bridge->PostLiveLayout();
}

void DrawLiveFrame(std::int32_t width, std::int32_t height, int bitmapIndex, GuiBridge& bridge,
                   korvel::Scaler& scaler, QImage& picture) {
    const ViewerSettings& settings = ViewerSettingsRecord();
    const DrawPlacement placed =
        PlaceLivePicture({width, height}, settings.zoomMode.load(), bridge.ImageAreaSize());
    const DisplayBitmap& bitmap = State().displayBitmaps[bitmapIndex];
    if (placed.width <= 0 || placed.height <= 0) {
        QImage none;
        bridge.PictureSlot().Publish(none, QRect());
    } else {
        if (picture.width() != placed.width || picture.height() != placed.height) {
            picture = QImage(placed.width, placed.height, QImage::Format_RGB32);
        }
        if (picture.isNull()) return;  // out of memory: skip this frame
        // The bitmap is bottom-up: its top row is the last in memory.
        const std::ptrdiff_t rowBytes = std::ptrdiff_t(width) * 3;
        const korvel::ConstPicture source{bitmap.pixels.get() + rowBytes * (height - 1), width,
                                          height, -rowBytes};
        const korvel::Picture destination{picture.bits(), placed.width, placed.height,
                                          picture.bytesPerLine()};
        scaler.Scale(source, destination,
                     static_cast<korvel::ScaleQuality>(settings.zoomQuality.load()));
        bridge.PictureSlot().Publish(
            picture, QRect(placed.x, placed.y, placed.width, placed.height));
    }
    bridge.PostLiveRepaint();
}

void DisplayThreadMain() {
    ViewerState& state = State();
    const ViewerSettings& settings = ViewerSettingsRecord();
    state.display.alive.store(1);
    GuiBridge* bridge = GuiBridge::Instance();

    ApplyZoom(bridge);
    if (bridge && bridge->LiveWindowExists()) bridge->SendLiveLayout();

    const std::int32_t code = settings.sensorSizeCode.load();
    const FrameSize frame = FrameSizeOf(code);
    const int bitmapIndex = DisplayBitmapIndexOf(code);
    const std::uint32_t frameBytes = std::uint32_t(frame.width) * std::uint32_t(frame.height) * 2;
    std::this_thread::yield();

    static LiveRateRing rates;  // the slot index carries over from run to run
    rates.Reset();
    std::uint32_t signalCount = 0;
    bool started = false;
    std::uint32_t lastCounter = 0;
    std::uint32_t dataSize = 0;
    // Kept from run to run (one display thread runs at a time): every restart would otherwise
    // allocate the scaled picture and the filter tables afresh.
    static Drawing drawing;
    const std::uint64_t cpuAtStart = state.displayCpuNanoseconds.load();
    const std::uint64_t cpuOfRunStart = ThreadCpuNanoseconds();

    while (state.display.run.load() == 1) {
        UpdateLiveCaption(rates, bridge);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::uint32_t status = 0;
        if (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
            break;
        }
        std::uint8_t deviceStatus[5] = {};
        if (Korvel_GetDevStatus(deviceStatus) == 0 && deviceStatus[kStillReadyByte] == 1 && bridge) {
            bridge->PostStillCommand();
        }

        sem_t* semaphore = state.dataSemaphore.load();
        const int taken = korvel::TakeDataSignals(semaphore, kFrameWaitMs);
        if (taken == 0) continue;
        signalCount += taken;
        // The first two signals after a start are not shown: they may come from the stop and start.
        if (signalCount <= 2 && !started) continue;
        started = true;

        std::uint32_t counter = 0;
        Korvel_GetBufferIndex(&counter);
        if (counter == lastCounter) continue;
        lastCounter = counter;
        const int index = int((counter - 1) % kFrameBufferCount);
        Korvel_GetBufDataSize(index, &dataSize);
        std::uint8_t* frameBuffer = state.frameBuffers[index];
        std::uint8_t* pixels = state.displayBitmaps[bitmapIndex].pixels.get();
        if (dataSize != frameBytes || !frameBuffer || !pixels) continue;

        {
            const korvel::RingRead reading;
            ConvertYuv422ToBgr24(frame.height, frame.width, frameBuffer, pixels);
        }
        // Too slow for the ring (a busy machine, a camera flat out): the library may have begun
        // rewriting the buffer under the conversion, so this picture is not shown.
        std::uint32_t counterAfter = counter;
        Korvel_GetBufferIndex(&counterAfter);
        if (!korvel::FrameStillWhole(counter, counterAfter, kFrameBufferCount)) continue;

        // The recording takes a copy only when it is free; this thread never waits for it.
        OfferPicture(state.handOff, pixels, frame.width, frame.height);

        rates.CountShown(counter);
        if (bridge && bridge->LiveWindowExists()) {
            DrawLiveFrame(frame.width, frame.height, bitmapIndex, *bridge, drawing.scaler,
                          drawing.picture);
        }
        state.framesShown.fetch_add(1, std::memory_order_relaxed);
        state.displayCpuNanoseconds.store(cpuAtStart + ThreadCpuNanoseconds() - cpuOfRunStart,
                                          std::memory_order_relaxed);
    }

    if (bridge && bridge->LiveWindowExists()) bridge->SendLiveCaption("Live");
    state.displayThreadOwned.store(0);
    state.display.alive.store(0);
}

}  // namespace halvex
