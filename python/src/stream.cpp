// Streaming for Python: the library's buffer ring read by the shared frame reader
// (common/frame_ring), one copy from the ring straight into a numpy array's memory, and Frame
// objects holding that array. Waits happen in short slices with the GIL released, so other
// Python threads run and Ctrl-C is seen between slices.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "bindings.h"
#include "frame_ring/frame_reader.h"
#include "korvel_api.h"

namespace py = pybind11;

namespace korvel::python {

namespace {

// A wait for a frame sleeps at most this long before it looks at signals (Ctrl-C), the
// connection and a close from another thread: well under a frame period at every size.
constexpr auto kSlice = std::chrono::milliseconds(20);
constexpr int kMinBuffers = 2;  // the reader needs a slot the library is not refilling
constexpr int kDefaultBuffers = 8;

bool CameraConnected() {
    uint32_t status = 0;
    return Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

double Seconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

struct Frame {
    py::array_t<uint8_t> yuyv;
    uint32_t counter = 0;
    double timestamp = 0;
    uint32_t missed = 0;
    bool resumed = false;
    int32_t width = 0, height = 0;

    py::array_t<uint8_t> Bgr() const {
        py::array_t<uint8_t> bgr({py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{3}});
        ConvertTopDown(height, width, yuyv.data(), bgr.mutable_data());
        return bgr;
    }
};

// One running stream: the registered ring, the reader, the counts it reports.
class Stream {
  public:
    Stream(int32_t size_code, int buffers) {
        if (size_code < 0 || size_code > 3) throw py::value_error("size code must be 0 to 3");
        if (buffers < kMinBuffers || buffers > KORVEL_MAX_BUFFERS) {
            throw py::value_error("buffers must be " + std::to_string(kMinBuffers) + " to " +
                                  std::to_string(KORVEL_MAX_BUFFERS));
        }
        if (!IsOpen()) throw std::runtime_error("the camera is not open");
        uint32_t width = 0, height = 0, bytes = 0;
        Korvel_GetBufferSize(size_code, &width, &height, &bytes);
        width_ = static_cast<int32_t>(width);
        height_ = static_cast<int32_t>(height);
        frame_bytes_ = width * height * 2;
        sem_t* semaphore = nullptr;
        if (Korvel_GetDataSemaphoHandle(&semaphore) != 0 || semaphore == nullptr) {
            throw std::runtime_error("the library has no data semaphore (not started)");
        }
        for (int i = 0; i < buffers; ++i) {
            storage_.push_back(std::make_unique<uint8_t[]>(bytes));
            ring_.push_back(storage_.back().get());
        }
        reader_ = std::make_unique<FrameReader>(semaphore, std::span<uint8_t* const>(ring_));
        reader_->Expect(frame_bytes_);
        int32_t result = 0;
        {
            py::gil_scoped_release unlocked;
            Korvel_RegisterBuffer(buffers, ring_.data());
            result = Korvel_StartTrans(size_code);
        }
        if (result != 0) {
            Korvel_UnregisterBuffer();
            ThrowCameraError("Korvel_StartTrans", result);
        }
        running_ = true;
    }
    ~Stream() {
        try {
            Close();
        } catch (...) {
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Stops the stream; waits for a read in another thread to notice (within one slice).
    void Close() {
        closing_ = true;
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(reading_);
        if (!running_) return;
        running_ = false;
        Korvel_StopTrans();
        Korvel_UnregisterBuffer();
    }

    // The next whole frame, or None when `timeout` (seconds; negative: none) passes first.
    py::object Next(double timeout, bool raise_on_unplug) {
        if (busy_.exchange(true)) {
            throw std::runtime_error("another thread is already reading this stream");
        }
        struct Busy {
            std::atomic<bool>& flag;
            ~Busy() { flag = false; }
        } busy{busy_};
        if (!running_ || closing_) throw std::runtime_error("the stream is closed");

        py::array_t<uint8_t> pixels({py::ssize_t{height_}, py::ssize_t{width_}, py::ssize_t{2}});
        const std::span<uint8_t> into(pixels.mutable_data(), frame_bytes_);
        const auto start = std::chrono::steady_clock::now();
        const bool forever = timeout < 0;
        const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(forever ? 0.0 : timeout));
        for (;;) {
            FrameInfo info;
            bool connected = true;
            {
                py::gil_scoped_release unlocked;
                std::lock_guard<std::mutex> lock(reading_);
                if (!running_) break;
                auto slice = kSlice;
                if (!forever) {
                    const auto left = limit - (std::chrono::steady_clock::now() - start);
                    slice = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                       std::chrono::milliseconds(0), kSlice);
                }
                info = reader_->ReadInto(slice, into);
                if (info.status != FrameStatus::kFrame) connected = CameraConnected();
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (closing_) throw std::runtime_error("the stream was closed while waiting");
            switch (info.status) {
                case FrameStatus::kFrame: {
                    // The library counts again from 1 when it restarts the stream after an
                    // unplug; one too short for a wait to see shows as the counter going back.
                    if (frames_ != 0 && info.counter < last_counter_) {
                        resumed_pending_ = true;
                        info.missed = 0;
                        unreturned_ = 0;
                    }
                    last_counter_ = info.counter;
                    Frame frame;
                    frame.yuyv = pixels;
                    frame.counter = info.counter;
                    frame.timestamp = Seconds(info.time);
                    frame.missed = unreturned_ + info.missed;
                    frame.resumed = resumed_pending_;
                    frame.width = width_;
                    frame.height = height_;
                    resumed_pending_ = false;
                    ++frames_;
                    missed_ += frame.missed;
                    unreturned_ = 0;
                    return py::cast(std::move(frame));
                }
                // The reader counts each frame it looked at; one it could not return whole is
                // one the user missed, with the gap before it.
                case FrameStatus::kTorn:
                    ++torn_;
                    unreturned_ += info.missed + 1;
                    break;
                case FrameStatus::kWrongSize:
                    ++wrong_size_;
                    unreturned_ += info.missed + 1;
                    break;
                case FrameStatus::kTimeout:
                case FrameStatus::kNoNewFrame:
                    break;
            }
            if (!connected) {
                if (raise_on_unplug) {
                    static py::handle error_type = py::module_::import("korvel._errors")
                                                       .attr("DisconnectedError")
                                                       .cast<py::object>()
                                                       .release();
                    PyErr_SetString(error_type.ptr(), "the camera was unplugged while streaming");
                    throw py::error_already_set();
                }
                if (!unplugged_) {
                    // The library restarts the stream when the camera is back and its counter
                    // starts over, so the reader starts over too: the next frame is the first.
                    ++unplugs_;
                    unplugged_ = true;
                    resumed_pending_ = true;
                    unreturned_ = 0;
                    reader_->Expect(frame_bytes_);
                }
            } else {
                unplugged_ = false;
            }
            if (!forever && std::chrono::steady_clock::now() - start >= limit) return py::none();
        }
        throw std::runtime_error("the stream is closed");
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint64_t frames() const { return frames_; }
    uint64_t missed() const { return missed_; }
    uint64_t torn() const { return torn_; }
    uint64_t wrong_size() const { return wrong_size_; }
    uint64_t unplugs() const { return unplugs_; }
    bool running() const { return running_ && !closing_; }

  private:
    int32_t width_ = 0, height_ = 0;
    uint32_t frame_bytes_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::vector<uint8_t*> ring_;
    std::unique_ptr<FrameReader> reader_;
    std::mutex reading_;  // held by a read and by Close, each with the GIL released
    std::atomic<bool> running_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> busy_{false};
    // Below: touched only by the one reading thread (busy_), with the GIL held.
    bool unplugged_ = false;
    bool resumed_pending_ = false;
    uint32_t last_counter_ = 0;
    uint32_t unreturned_ = 0;  // frames the reader passed over since the last one returned
    uint64_t frames_ = 0, missed_ = 0, torn_ = 0, wrong_size_ = 0, unplugs_ = 0;
};

}  // namespace

void BindStream(py::module_& m) {
    py::class_<Frame>(m, "Frame", "One whole frame from the camera.")
        .def_readonly("yuyv", &Frame::yuyv,
                      "The frame as the camera sends it: uint8 array (height, width, 2), "
                      "Y then U or V per pixel.")
        .def_readonly("counter", &Frame::counter,
                      "The library's frame counter (1 for the first frame of the stream).")
        .def_readonly("timestamp", &Frame::timestamp,
                      "When it was taken from the ring, in seconds on time.monotonic()'s clock.")
        .def_readonly("missed", &Frame::missed,
                      "Frames completed since the previous frame returned that were not "
                      "returned (0 for the first).")
        .def_readonly("resumed", &Frame::resumed,
                      "True on the first frame after the camera came back from an unplug.")
        .def_readonly("width", &Frame::width, "Width in pixels.")
        .def_readonly("height", &Frame::height, "Height in pixels.")
        .def("bgr", &Frame::Bgr,
             "The frame as BGR, uint8 array (height, width, 3), rows top to bottom, by the camera "
             "software's own conversion (the GIL is released while it converts).")
        .def("__repr__", [](const Frame& f) {
            return "<korvel.Frame " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                   " counter=" + std::to_string(f.counter) + " missed=" + std::to_string(f.missed) +
                   ">";
        });

    py::class_<Stream>(m, "Stream", "A running stream over the library's buffer ring.")
        .def(py::init<int32_t, int>(), py::arg("size_code"), py::arg("buffers") = kDefaultBuffers)
        .def("close", &Stream::Close, "Stops the stream; a read in another thread ends.")
        .def("next", &Stream::Next, py::arg("timeout"), py::arg("raise_on_unplug"),
             "The next whole frame, or None after `timeout` seconds (negative: no limit).")
        .def_property_readonly("width", &Stream::width, "Frame width in pixels.")
        .def_property_readonly("height", &Stream::height, "Frame height in pixels.")
        .def_property_readonly("frames", &Stream::frames, "Frames returned.")
        .def_property_readonly("missed", &Stream::missed, "Frames completed but not returned.")
        .def_property_readonly("torn", &Stream::torn,
                               "Copies dropped: the ring overwrote the frame.")
        .def_property_readonly("wrong_size", &Stream::wrong_size, "Short frames dropped.")
        .def_property_readonly("unplugs", &Stream::unplugs, "Unplugs waited through.")
        .def_property_readonly("running", &Stream::running, "Whether the stream runs.");
}

}  // namespace korvel::python
