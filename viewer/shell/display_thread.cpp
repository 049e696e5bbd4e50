// The display thread: the viewer's live pipeline. On every wake-up of the data semaphore it
// takes the newest completed frame, converts it into the display bitmap of the frame size,
// hands a copy to the movie recording when that is ready for one, scales it into the live
// window's picture slot and asks the image area to paint it. Once a second it writes the shown
// and completed frame rates into the live window's caption.
#include "shell/display_thread.h"

#include <errno.h>
#include <time.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>

#include "conversion/convert.h"
#include "frame_ring/frame_reader.h"
#include "korvel_api.h"
#include "scaling/scale.h"
#include "shell/gui_bridge.h"
#include "shell/live_rates.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex {

namespace {

// The byte of the device status block that reads 1 while the camera holds still pictures.
constexpr int kStillReadyByte = 2;
constexpr int kFrameWaitMs = 1000;

// The drawing state of one display thread run: its scaler (filter tables for the current size
// pair) and the picture it scales into before swapping it into the slot, both reused from frame
// to frame.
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
    const FrameSize frame = FrameSizeOf(settings.sensor_size_code.load());
    bridge->SetContentSize(LiveContentSize({frame.width, frame.height}, settings.zoom_mode.load(),
                                           bridge->ClientSize()));
    bridge->PostLiveLayout();
}

void DrawLiveFrame(std::int32_t width, std::int32_t height, int bitmapIndex, GuiBridge& bridge,
                   korvel::Scaler& scaler, QImage& picture) {
    const ViewerSettings& settings = ViewerSettingsRecord();
    const DrawPlacement placed =
        PlaceLivePicture({width, height}, settings.zoom_mode.load(), bridge.ImageAreaSize());
    const DisplayBitmap& bitmap = State().display_bitmaps[bitmapIndex];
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
                     static_cast<korvel::ScaleQuality>(settings.zoom_quality.load()));
        bridge.PictureSlot().Publish(picture,
                                     QRect(placed.x, placed.y, placed.width, placed.height));
    }
    bridge.PostLiveRepaint();
}

namespace {

// One run of the display thread: everything it keeps from pass to pass, created when the thread
// starts and gone when it ends.
class DisplayRun {
  public:
    DisplayRun()
        : state_(State()),
          bridge_(GuiBridge::Instance()),
          code_(ViewerSettingsRecord().sensor_size_code.load()),
          frame_(FrameSizeOf(code_)),
          bitmap_index_(DisplayBitmapIndexOf(code_)),
          reader_(state_.data_semaphore.load(), state_.frame_buffers) {
        reader_.Expect(std::uint32_t(frame_.width) * std::uint32_t(frame_.height) * 2);
        rates_.Reset();
    }

    void Run() {
        while (state_.display.run.load() == 1) {
            if (!Pass()) break;
        }
        if (bridge_ && bridge_->LiveWindowExists()) bridge_->SendLiveCaption("Live");
    }

  private:
    // One pass; false when the camera is gone and the thread ends.
    bool Pass() {
        UpdateLiveCaption(rates_, bridge_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::uint32_t status = 0;
        if (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
            return false;
        }
        std::uint8_t deviceStatus[5] = {};
        if (Korvel_GetDevStatus(deviceStatus) == 0 && deviceStatus[kStillReadyByte] == 1 &&
            bridge_) {
            bridge_->PostStillCommand();
        }

        std::uint8_t* pixels = state_.display_bitmaps[bitmap_index_].pixels.get();
        // The frame is converted into the display bitmap straight out of its slot; a torn frame
        // (the library began rewriting the slot under the conversion: a busy machine, a camera
        // flat out) is converted but not shown.
        const korvel::FrameInfo info = reader_.Read(
            std::chrono::milliseconds(kFrameWaitMs), [&](std::span<const std::uint8_t> yuv) {
                if (pixels) ConvertYuv422ToBgr24(frame_.height, frame_.width, yuv.data(), pixels);
            });
        if (info.status == korvel::FrameStatus::kTimeout) return true;
        signal_count_ += info.taken;
        // The first two signals after a start are not shown: they may come from the stop and
        // start. Nor is their frame taken as the last one seen.
        if (signal_count_ <= 2 && !started_) {
            reader_.Expect(reader_.Expected());
            return true;
        }
        started_ = true;
        if (info.status != korvel::FrameStatus::kFrame || !pixels) return true;

        // The recording takes a copy only when it is free; this thread never waits for it.
        OfferPicture(state_.hand_off, pixels, frame_.width, frame_.height);

        rates_.CountShown(info.counter);
        if (bridge_ && bridge_->LiveWindowExists()) {
            DrawLiveFrame(frame_.width, frame_.height, bitmap_index_, *bridge_, drawing_.scaler,
                          drawing_.picture);
        }
        state_.frames_shown.fetch_add(1, std::memory_order_relaxed);
        state_.display_cpu_nanoseconds.store(
            cpu_at_start_ + ThreadCpuNanoseconds() - cpu_of_run_start_, std::memory_order_relaxed);
        return true;
    }

    ViewerState& state_;
    GuiBridge* const bridge_;
    const std::int32_t code_;
    const FrameSize frame_;
    const int bitmap_index_;
    korvel::FrameReader reader_;
    LiveRateRing rates_;
    std::uint32_t signal_count_ = 0;
    bool started_ = false;
    Drawing drawing_;
    const std::uint64_t cpu_at_start_ = State().display_cpu_nanoseconds.load();
    const std::uint64_t cpu_of_run_start_ = ThreadCpuNanoseconds();
};

}  // namespace

void DisplayThreadMain() {
    ViewerState& state = State();
    AnnounceAlive(state.display, 1);
    {
        GuiBridge* bridge = GuiBridge::Instance();
        ApplyZoom(bridge);
        if (bridge && bridge->LiveWindowExists()) bridge->SendLiveLayout();
        DisplayRun run;
        std::this_thread::yield();
        run.Run();
    }
    state.display_thread_owned.store(0);
    AnnounceAlive(state.display, 0);
}

}  // namespace korvel::halvex
