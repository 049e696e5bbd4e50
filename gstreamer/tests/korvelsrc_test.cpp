// korvelsrc on the simulated camera, in plain GStreamer pipelines: sizes, the picture, camera
// properties, unplugs, flushes, impossible sizes and a second source in the same process.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_ring/frame_reader.h"
#include "korvel_api.h"

namespace {

using namespace std::chrono_literals;

// A parsed pipeline, set to NULL and freed at the end of the test.
class Pipeline {
  public:
    // gst_parse_launch can return a partly built pipeline together with an error, so element_ is
    // kept in both cases and the destructor still frees it. ADD_FAILURE marks the test as failed
    // without leaving the constructor.
    explicit Pipeline(const std::string& description) {
        GError* error = nullptr;
        element_ = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
    }
    ~Pipeline() {
        if (element_ == nullptr) return;
        // GStreamer requires the NULL state before the last reference goes. The change also ends
        // the streaming thread and lets go of the camera, which the next test needs.
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* get() const { return element_; }
    // The pointer is borrowed: it is good only while this Pipeline lives, and callers must not
    // unref it. A name that no element carries gives null.
    GstElement* Child(const char* name) const {
        GstElement* child = gst_bin_get_by_name(GST_BIN(element_), name);
        if (child != nullptr) gst_object_unref(child);  // the pipeline keeps it
        return child;
    }
    // The change may still be under way on return, so callers test for FAILURE and not for
    // SUCCESS. Those that need the running state wait with gst_element_get_state.
    GstStateChangeReturn Play() { return gst_element_set_state(element_, GST_STATE_PLAYING); }

    // The next bus message of one of the types, or null after `timeout`.
    GstMessage* Next(GstMessageType types, std::chrono::milliseconds timeout) {
        GstBus* bus = gst_element_get_bus(element_);
        // The filtered pop throws away messages of other types that it passes on the way, so a
        // later call cannot find them. The caller owns the message it gets and must unref it.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, static_cast<GstClockTime>(timeout.count()) * GST_MSECOND, types);
        gst_object_unref(bus);
        return message;
    }

    // Waits for EOS or an error; the error's text, "" for EOS, "timeout" when none came.
    std::string WaitEnd(std::chrono::milliseconds timeout) {
        GstMessage* message =
            Next(static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), timeout);
        if (message == nullptr) return "timeout";
        // Stays empty for EOS, which is how callers tell a normal end from an error.
        std::string text;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            // Callers search for a part of the text that may stand in either the message or the
            // debug details, so both are joined. The details can be null.
            text = std::string("error: ") + error->message + " | " + (debug ? debug : "");
            g_error_free(error);
            g_free(debug);
        }
        gst_message_unref(message);
        return text;
    }

  private:
    GstElement* element_ = nullptr;
};

// Holds its own copy of the pixels, so it stays valid after the GStreamer buffer is released.
struct Sample {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
};

// Samples an appsink hands over, copied in its streaming thread and passed on under a lock the
// test owns (GStreamer's own queue waits are invisible to ThreadSanitizer).
class Collector {
  public:
    // The sink keeps the bare `this`, so the collector must stay at its address while samples can
    // arrive. Create it before Play, so that no sample or EOS comes ahead of the callbacks. The
    // braces leave the unused callbacks null.
    explicit Collector(GstElement* sink) {
        GstAppSinkCallbacks callbacks{};
        callbacks.eos = OnEos;
        callbacks.new_sample = OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    }
    // Every sample, once the stream ended or `timeout` passed.
    std::vector<Sample> All(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        // The predicate covers an EOS that came before the wait began as well as spurious wakeups.
        // After a timeout the samples so far are returned, and the caller notices by their count.
        ended_.wait_for(lock, timeout, [this] { return eos_; });
        return samples_;
    }

  private:
    static GstFlowReturn OnSample(GstAppSink* sink, gpointer self) {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        // No sample means that the sink is stopping or at its end; returning EOS tells upstream to
        // push no more.
        if (sample == nullptr) return GST_FLOW_EOS;
        Sample s;
        // The caps and the buffer belong to the sample, so everything needed from them is read
        // before the unref below.
        const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(caps, "width", &s.width);
        gst_structure_get_int(caps, "height", &s.height);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        s.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        s.pts = GST_BUFFER_PTS(buffer);
        gst_sample_unref(sample);
        auto* collector = static_cast<Collector*>(self);
        // Taken only after the pixels are copied, so a large frame does not hold up All.
        std::lock_guard<std::mutex> guard(collector->lock_);
        collector->samples_.push_back(std::move(s));
        return GST_FLOW_OK;
    }
    static void OnEos(GstAppSink*, gpointer self) {
        auto* collector = static_cast<Collector*>(self);
        std::lock_guard<std::mutex> guard(collector->lock_);
        // Set under the lock so that the change cannot fall between the check and the sleep in
        // All, which would lose the wakeup.
        collector->eos_ = true;
        collector->ended_.notify_all();
    }

    // Guards eos_ and samples_, which the streaming thread writes and the test thread reads.
    std::mutex lock_;
    std::condition_variable ended_;
    bool eos_ = false;
    std::vector<Sample> samples_;
};

// KORVEL_SIMULATE for one test (the library reads it at each start).
class Simulate {
  public:
    // Tests declare this before their Pipeline: the variable is then in place when the library
    // starts, and is put back only after the pipeline is gone.
    explicit Simulate(const char* scenario) { setenv("KORVEL_SIMULATE", scenario, 1); }
    // Goes back to the plain simulated camera that main sets, not to an earlier value.
    ~Simulate() { setenv("KORVEL_SIMULATE", "1", 1); }
};

// GLib warnings (an out-of-range property value) gathered for one test.
class Warnings {
  public:
    // Takes only warnings of the GLib-GObject domain. The handler holds a pointer to texts_, so
    // the object must not be copied or moved.
    Warnings() { id_ = g_log_set_handler("GLib-GObject", G_LOG_LEVEL_WARNING, Collect, &texts_); }
    // Runs before the members are destroyed, so the handler cannot write into a dead vector.
    ~Warnings() { g_log_remove_handler("GLib-GObject", id_); }
    std::string All() const {
        std::string all;
        for (const auto& t : texts_) all += t + "\n";
        return all;
    }

  private:
    static void Collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer texts) {
        static_cast<std::vector<std::string>*>(texts)->push_back(message);
    }
    guint id_ = 0;
    std::vector<std::string> texts_;
};

// Fixes the size alone and leaves the pixel format and frame rate to negotiation.
std::string SinkCaps(int width, int height) {
    return "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height);
}

// --- sizes -----------------------------------------------------------------------------------

struct SizeCase {
    int width, height;
};

class SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, DeliversTheRequestedBuffersOfTheNegotiatedSize) {
    const SizeCase c = GetParam();
    constexpr int kBuffers = 4;
    // num-buffers makes the source send EOS by itself after four frames, which ends both waits
    // below. With sync=false the sink takes frames as they come instead of waiting for their
    // timestamps.
    Pipeline pipeline("korvelsrc name=src num-buffers=" + std::to_string(kBuffers) + " ! " +
                      SinkCaps(c.width, c.height) + " ! appsink name=sink sync=false");
    Collector collector(pipeline.Child("sink"));
    ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
    const std::vector<Sample> samples = collector.All(20s);
    // The sink's callback has already seen EOS by now, so the bus message should follow soon. An
    // error on the way would show here as text.
    EXPECT_EQ(pipeline.WaitEnd(5s), "");
    ASSERT_EQ(samples.size(), std::size_t{kBuffers});
    GstClockTime previous = 0;
    for (const Sample& s : samples) {
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        // YUY2 takes two bytes per pixel and the rows carry no padding: 640x480 gives 614400
        // bytes.
        EXPECT_EQ(s.bytes.size(), std::size_t(c.width) * c.height * 2);
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(s.pts));
        // Equal timestamps pass; only a step backwards fails.
        EXPECT_GE(s.pts, previous);
        previous = s.pts;
    }
    // g_object_get writes through an untyped pointer, so the variable must have the property's
    // full 64-bit width.
    guint64 delivered = 0;
    g_object_get(pipeline.Child("src"), "delivered", &delivered, nullptr);
    EXPECT_EQ(delivered, guint64{kBuffers});
}

INSTANTIATE_TEST_SUITE_P(SensorSizes, SizeTest,
                         testing::Values(SizeCase{2048, 1536}, SizeCase{1024, 768},
                                         SizeCase{640, 480}, SizeCase{1920, 1080}),
                         [](const testing::TestParamInfo<SizeCase>& size) {
                             // Test names may hold only letters, digits and underscores, so the
                             // size is joined with an x, as in 640x480.
                             return std::to_string(size.param.width) + "x" +
                                    std::to_string(size.param.height);
                         });

TEST(KorvelSrc, ASizeTheCameraDoesNotHaveIsANegotiationErrorNamingItsSizes) {
    Pipeline pipeline("korvelsrc ! " + SinkCaps(800, 600) + " ! fakesink");
    // The result is not checked, because the failure is expected as an error on the bus, whether
    // or not the state change itself reports it.
    pipeline.Play();
    const std::string end = pipeline.WaitEnd(10s);
    EXPECT_NE(end.find("2048x1536, 1024x768, 640x480 and 1920x1080"), std::string::npos) << end;
}

TEST(KorvelSrc, AnswersTheLatencyQueryAsALiveSource) {
    Pipeline pipeline("korvelsrc ! " + SinkCaps(640, 480) + " ! fakesink sync=true");
    ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
    // The pipeline must have finished its state change before the query, since latency is only
    // meaningful once the source is running.
    ASSERT_EQ(gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    GstQuery* query = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(pipeline.get(), query));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    gst_query_unref(query);
    EXPECT_TRUE(live);
    EXPECT_GT(min, 0u);
    // An unlimited maximum is GST_CLOCK_TIME_NONE, the largest 64-bit value, so it passes too.
    EXPECT_GE(max, min);
}

// --- the picture ---------------------------------------------------------------------------

// One whole frame read straight through the exports, as any program on the library does.
std::vector<std::uint8_t> GrabThroughExports(int code, std::uint32_t* width,
                                             std::uint32_t* height) {
    std::vector<std::uint8_t> frame;
    // The library serves one user per process, so no korvelsrc may be running when this is called.
    // An empty frame stands for failure.
    if (Korvel_Init() != 0) return frame;
    // The camera may connect some time after Init, so this polls for up to about 5 s (500 times 10
    // ms). If it never connects, the code goes on and leaves it to StartTrans to report that.
    for (int i = 0; i < 500; ++i) {
        // Preset on each round, so a call that leaves the status unwritten counts as not
        // connected.
        std::uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
        Korvel_GetInformation(0, &status);
        if (!(status & KORVEL_STATUS_NOT_CONNECTED)) break;
        g_usleep(10000);
    }
    std::uint32_t bytes = 0;
    Korvel_GetBufferSize(code, width, height, &bytes);
    // The library is handed bare pointers into these buffers, so they must stay alive and keep
    // their size until UnregisterBuffer.
    std::vector<std::vector<std::uint8_t>> storage(4, std::vector<std::uint8_t>(bytes));
    std::vector<std::uint8_t*> ring;
    for (auto& b : storage) ring.push_back(b.data());
    Korvel_RegisterBuffer(4, ring.data());
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    korvel::FrameReader reader(semaphore, ring);
    reader.Expect(*width * *height * 2);
    if (Korvel_StartTrans(code) == 0) {
        frame.resize(std::size_t(*width) * *height * 2);
        // Up to 100 waits of 100 ms, about 10 s. Reads that end without a whole frame are tried
        // again, and when the last one fails too, the frame is emptied so the caller sees the
        // failure.
        for (int i = 0; i < 100; ++i) {
            if (reader.ReadInto(100ms, frame).status == korvel::FrameStatus::kFrame) break;
            if (i == 99) frame.clear();
        }
        // The order matters: the transfer stops first, then the buffers are withdrawn, then the
        // library closes, all before the storage is freed on return.
        Korvel_StopTrans();
    }
    Korvel_UnregisterBuffer();
    Korvel_Term();
    return frame;
}

TEST(KorvelSrc, FramesHoldTheCamerasPictureAsTheLibraryDeliversIt) {
    std::vector<Sample> samples;
    {
        // The inner scope destroys the pipeline before GrabThroughExports runs, since both need
        // the library for themselves.
        Pipeline pipeline("korvelsrc num-buffers=2 ! " + SinkCaps(640, 480) +
                          " ! appsink name=sink sync=false");
        Collector collector(pipeline.Child("sink"));
        ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
        samples = collector.All(20s);
        ASSERT_EQ(pipeline.WaitEnd(5s), "");
    }
    ASSERT_FALSE(samples.empty());
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> direct =
        GrabThroughExports(KORVEL_SIZE_640x480, &width, &height);
    // Must be an ASSERT: same_rows walks both frames with offsets from one of them, so a shorter
    // or empty one would be read past its end.
    ASSERT_EQ(direct.size(), samples.back().bytes.size());
    const std::vector<std::uint8_t>& ours = samples.back().bytes;
    const std::size_t row = std::size_t(width) * 2;
    // What changes from frame to frame: the frame number in the top-left corner and the 64-row
    // square moving about row 9h/16. Everything else is the still test picture.
    const auto same_rows = [&](std::uint32_t from, std::uint32_t to) {
        // Compares the byte range of rows `from` up to but not including `to`. At 640 pixels a row
        // is 1280 bytes, so a mismatch at byte 130000 is reported as row 101, byte 720.
        const auto diff = std::mismatch(ours.begin() + from * row, ours.begin() + to * row,
                                        direct.begin() + from * row);
        if (diff.first == ours.begin() + to * row) return true;
        const std::size_t at = std::size_t(diff.first - ours.begin());
        ADD_FAILURE() << "first difference at row " << at / row << ", byte " << at % row << ": "
                      << int(*diff.first) << " against " << int(*diff.second);
        return false;
    };
    // At a height of 480 the square is centred on row 270, so rows 64 to 237 are compared here and
    // rows 302 to 479 below.
    EXPECT_TRUE(same_rows(64, height * 9 / 16 - 32)) << "colour bars differ";
    EXPECT_TRUE(same_rows(height * 9 / 16 + 32, height)) << "ramp or colour wheel differs";
    // The eight bars, white to black: luma falls from bar to bar.
    const std::uint8_t* bars_row = ours.data() + (height / 4) * row;
    // Above any byte value, so the first bar always passes.
    int previous_luma = 256;
    for (std::uint32_t bar = 0; bar < 8; ++bar) {
        // The middle of each bar: at a width of 640 the bars are 80 pixels wide and are sampled at
        // x = 40, 120 and so on to 600. YUY2 stores a pixel's luma at byte x * 2.
        const std::uint32_t x = (bar * width / 8 + width / 16) & ~1u;
        const int luma = bars_row[x * 2];
        EXPECT_LT(luma, previous_luma) << "bar " << bar;
        previous_luma = luma;
    }
    EXPECT_GT(bars_row[(width / 16) * 2], 200);  // white
    EXPECT_LT(previous_luma, 40);                // black
}

// --- properties ------------------------------------------------------------------------------

TEST(KorvelSrc, SettingsReachTheCameraWhilePlayingAndBeforeStart) {
    Pipeline pipeline("korvelsrc name=src gain=12 ! " + SinkCaps(640, 480) + " ! fakesink");
    ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    GstElement* src = pipeline.Child("src");
    std::int32_t gain = -1;
    // The element and the test share the one library in the process, so the exports show what the
    // element really set.
    ASSERT_EQ(Korvel_GetGain(&gain), 0);
    EXPECT_EQ(gain, 12);  // set before start, applied at start

    g_object_set(src, "gain", 20, "mirror-horizontal", 1, "sharpness", 3, nullptr);
    ASSERT_EQ(Korvel_GetGain(&gain), 0);
    EXPECT_EQ(gain, 20);
    std::int32_t horizontal = -1, vertical = -1, sharp = -1;
    ASSERT_EQ(Korvel_GetMirror(&horizontal, &vertical), 0);
    EXPECT_EQ(horizontal, 1);
    ASSERT_EQ(Korvel_GetSharp(&sharp), 0);
    // Another value than the 20 set through the element, so an answer from a stored copy would be
    // caught.
    EXPECT_EQ(sharp, 3);
    // Read back from the camera: a value set behind the element's back shows.
    ASSERT_EQ(Korvel_SetGain(7), 0);
    gint read = -1;
    g_object_get(src, "gain", &read, nullptr);
    EXPECT_EQ(read, 7);
}

TEST(KorvelSrc, AValueOutOfRangeIsRefusedWithAMessageAndNotApplied) {
    Pipeline pipeline("korvelsrc name=src ! " + SinkCaps(640, 480) + " ! fakesink");
    ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    GstElement* src = pipeline.Child("src");
    // A known starting value, so that neither applying the bad value nor clamping it to the
    // maximum could go unnoticed.
    g_object_set(src, "gain", 5, nullptr);
    GParamSpec* gain_property = g_object_class_find_property(G_OBJECT_GET_CLASS(src), "gain");
    ASSERT_NE(gain_property, nullptr);
    // Taken from the property itself, so the test still holds if the range changes.
    const int above = G_PARAM_SPEC_INT(gain_property)->maximum + 1;
    {
        const Warnings warnings;
        // GObject checks the value against the property's range before calling the element's
        // setter; it warns with the property's name and drops the value.
        g_object_set(src, "gain", above, nullptr);
        EXPECT_NE(warnings.All().find("gain"), std::string::npos) << warnings.All();
    }
    std::int32_t gain = -1;
    ASSERT_EQ(Korvel_GetGain(&gain), 0);
    EXPECT_EQ(gain, 5);
}

// --- the library is one per process ----------------------------------------------------------

TEST(KorvelSrc, ASecondSourceInTheProcessFailsToStartCleanly) {
    Pipeline first("korvelsrc name=src ! " + SinkCaps(640, 480) + " ! fakesink");
    ASSERT_NE(first.Play(), GST_STATE_CHANGE_FAILURE);
    {
        Pipeline second("korvelsrc ! " + SinkCaps(640, 480) + " ! fakesink");
        // The refusal comes from the state change itself, and the reason is then read from the
        // bus.
        EXPECT_EQ(second.Play(), GST_STATE_CHANGE_FAILURE);
        const std::string end = second.WaitEnd(5s);
        EXPECT_NE(end.find("Another korvelsrc already holds the camera"), std::string::npos) << end;
    }
    // The first goes on, and once it ends the camera is free for another.
    guint64 before = 0, after = 0;
    g_object_get(first.Child("src"), "delivered", &before, nullptr);
    // Waits up to 5 s for the count to grow, which also shows that tearing down the second source
    // did not take the camera from the first.
    for (int i = 0; i < 50 && after <= before; ++i) {
        g_usleep(100000);
        g_object_get(first.Child("src"), "delivered", &after, nullptr);
    }
    EXPECT_GT(after, before);
    // `first` lives until the end of the test, so it has to be stopped by hand before the third
    // can start.
    gst_element_set_state(first.get(), GST_STATE_NULL);
    Pipeline third("korvelsrc num-buffers=2 ! " + SinkCaps(640, 480) + " ! fakesink");
    ASSERT_NE(third.Play(), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(third.WaitEnd(10s), "");
}

// --- unplugs and flushes ---------------------------------------------------------------------

// Waits for the source's "korvel-camera" message with connected = `connected`.
bool WaitConnection(Pipeline& pipeline, bool connected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Short waits let the loop check its deadline, which can be overrun by one wait at most.
        // Element messages that do not match are consumed and lost to later calls.
        GstMessage* m = pipeline.Next(GST_MESSAGE_ELEMENT, 100ms);
        if (m == nullptr) continue;
        const GstStructure* s = gst_message_get_structure(m);
        gboolean value = FALSE;
        // `value` counts only if the field exists and is a boolean. The structure belongs to the
        // message, so the match is worked out before the unref.
        const bool match = gst_structure_has_name(s, "korvel-camera") &&
                           gst_structure_get_boolean(s, "connected", &value) &&
                           bool(value) == connected;
        gst_message_unref(m);
        if (match) return true;
    }
    return false;
}

TEST(KorvelSrc, AnUnpluggedCameraIsAwaitedAndTheStreamResumesByDefault) {
    const Simulate scenario("unplug=at:1s,off:1s,count:1");
    Pipeline pipeline("korvelsrc name=src ! " + SinkCaps(640, 480) + " ! fakesink");
    ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
    // Waiting for the loss first also uses up any connected message from the start, so the next
    // wait can only match the camera's return.
    ASSERT_TRUE(WaitConnection(pipeline, false, 10s));
    ASSERT_TRUE(WaitConnection(pipeline, true, 15s));
    guint64 at_resume = 0, later = 0;
    g_object_get(pipeline.Child("src"), "delivered", &at_resume, nullptr);
    // Allows about 10 s for more than five new frames, enough to show a running stream and not
    // just a frame or two left over.
    for (int i = 0; i < 100 && later <= at_resume + 5; ++i) {
        g_usleep(100000);
        g_object_get(pipeline.Child("src"), "delivered", &later, nullptr);
    }
    EXPECT_GT(later, at_resume + 5);
}

// `scenario` goes to KORVEL_SIMULATE and `options` into the pipeline text as korvelsrc properties.
struct EndCase {
    const char* scenario;
    const char* options;
    const char* end;  // "" for EOS, else a part of the error's text
};

class EndTest : public testing::TestWithParam<EndCase> {};

// How a stream ends: EOS or an error when asked at an unplug, an error when no camera comes.
TEST_P(EndTest, EndsAsAsked) {
    const EndCase c = GetParam();
    const Simulate scenario(c.scenario);
    Pipeline pipeline(std::string("korvelsrc ") + c.options + " ! " + SinkCaps(640, 480) +
                      " ! fakesink");
    // Not checked, since the case without a camera may already fail here; the verdict comes from
    // the bus.
    pipeline.Play();
    const std::string end = pipeline.WaitEnd(10s);
    if (c.end[0] == '\0') {
        EXPECT_EQ(end, "");
    } else {
        EXPECT_NE(end.find(c.end), std::string::npos) << end;
    }
}

// The first two cases differ only in on-unplug, so the same unplug has to end in EOS or in an
// error. Under the default policy the stream would resume after 3 s and WaitEnd would give
// "timeout". In the third the camera is away for 60 s, far longer than the 300 ms allowed for
// connecting.
INSTANTIATE_TEST_SUITE_P(
    Unplugs, EndTest,
    testing::Values(EndCase{"unplug=at:1s,off:3s,count:1", "on-unplug=eos", ""},
                    EndCase{"unplug=at:1s,off:3s,count:1", "on-unplug=error",
                            "The camera was unplugged"},
                    EndCase{"unplug=at:0s,off:60s,count:1", "connect-timeout=300",
                            "No ZQ880 camera found within 300 ms"}));

// The flush (PAUSED) is prompt; the stop waits for the library to end the pending transfer of
// the stalled camera, which its transfer wait bounds.
TEST(KorvelSrc, StateChangesNeverHangWhileTheCameraSendsNothing) {
    const Simulate scenario("stall=at:0s,for:60s");
    Pipeline pipeline("korvelsrc ! " + SinkCaps(640, 480) + " ! fakesink");
    ASSERT_NE(pipeline.Play(), GST_STATE_CHANGE_FAILURE);
    // Gives the source time to get into its wait for a frame, the wait that the state changes must
    // interrupt.
    g_usleep(300000);
    auto start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    // Going back to PLAYING checks that the source can start waiting again after a flush, and the
    // second PAUSED that it can be interrupted again.
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Well below the 60 s stall, so a stop that waited for the camera to send again would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before any pipeline exists, so tests without their own scenario run on the simulated
    // camera and need no hardware.
    setenv("KORVEL_SIMULATE", "1", 1);
    // GStreamer takes its own options out of the arguments first, and GoogleTest then parses the
    // rest.
    gst_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
