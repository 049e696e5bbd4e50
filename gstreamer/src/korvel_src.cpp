// korvelsrc: a live push source over the library's exports. The library is one per process, so
// one source at a time may hold it; frames leave the library's ring by one checked copy into
// buffers from the negotiated pool (the FrameReader's torn-frame check); the streaming thread
// waits for frames in short slices so that unlock (flush) and state changes never hang, and it
// takes no lock the application thread holds while it writes a camera setting.
#include "korvel_src.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_properties.h"
#include "frame_ring/frame_reader.h"
#include "korvel_api.h"

// Brings camera frames into a GStreamer pipeline and maps element properties to camera settings.
// Start claims the library, waits for the camera and writes the settings stored so far;
// negotiation then leads to SetCaps, which builds the frame ring and starts the transfer, and Fill
// copies one frame per buffer out of that ring. Stop undoes this in reverse. The state lives in
// Private, divided by thread: some fields are under its lock, some are atomic, and the rest belong
// to the streaming thread. Settings go straight to the camera while it runs and are kept for the
// next Start otherwise.
GST_DEBUG_CATEGORY_STATIC(korvel_src_debug);
#define GST_CAT_DEFAULT korvel_src_debug

namespace {

using korvel::FrameInfo;
using korvel::FrameReader;
using korvel::FrameStatus;
using korvel::gst::CameraProperties;
using korvel::gst::CameraProperty;

constexpr int kRingBuffers = 6;  // a frame stays whole while the copy takes < 4 frame times
constexpr auto kWaitSlice = std::chrono::milliseconds(50);  // longest a flush waits for create
// The camera streams as fast as USB 2.0 bulk transfers carry its frames; the simulated camera
// models the same throughput. It gives each size's highest frame rate.
constexpr double kUsbBulkBytesPerSecond = 40'000'000.0;
constexpr int kDefaultConnectTimeoutMs = 5000;

struct SensorSize {
    int code, width, height;
};
// The one table of sizes: the caps offered, the lookup in SetCaps and the frame rates come from
// it. Its order is also the order of the structures in the offered caps, where earlier means
// preferred.
constexpr SensorSize kSensorSizes[] = {
    {KORVEL_SIZE_2048x1536, 2048, 1536},
    {KORVEL_SIZE_1024x768, 1024, 768},
    {KORVEL_SIZE_640x480, 640, 480},
    {KORVEL_SIZE_1920x1080, 1920, 1080},
};
// Written by hand for the negotiation error, so it must be changed together with kSensorSizes.
constexpr const char* kSizeList = "2048x1536, 1024x768, 640x480 and 1920x1080";

// The library serves one camera per process: the source that started it holds it.
std::atomic<bool> g_library_taken{false};

// GObject reserves id 0. Camera settings take the ids from 100 up, id = PROP_FIRST_SETTING + index
// into CameraProperties(), so the element's own properties must stay below 100.
enum {
    PROP_0,
    PROP_DEVICE,
    PROP_ON_UNPLUG,
    PROP_CONNECT_TIMEOUT,
    PROP_DELIVERED,
    PROP_DROPPED,
    PROP_FIRST_SETTING = 100,
};

// In hundredths of a frame per second, rounded down.
void MaxFramerate(const SensorSize& s, int* n, int* d) {
    // YUY2 takes 2 bytes per pixel. For 1920x1080 a frame is 4147200 bytes, so 4000000000 /
    // 4147200 gives 964 hundredths; the common divisor 4 reduces 964/100 to 241/25, or 9.64 frames
    // per second.
    const int hundredths =
        static_cast<int>(kUsbBulkBytesPerSecond * 100 / (2.0 * s.width * s.height));
    const int common = std::gcd(hundredths, 100);
    *n = hundredths / common;
    *d = 100 / common;
}

// The pad template: any YUY2 size, so that a pipeline asking for a size the camera does not have
// links and then fails in negotiation with a message naming the sizes it has.
GstCaps* TemplateCaps() {
    return gst_caps_from_string(
        "video/x-raw,format=YUY2,width=[1,2147483647],height=[1,2147483647],"
        "framerate=[0/1,2147483647/1]");
}

// Holds the C++ state of one element. Before adding a field, decide which group it belongs to:
// locked, atomic, or used by the streaming thread alone.
struct Private {
    // Guards the fields up to `pending` between the application thread (properties, start,
    // stop) and the streaming thread (caps). Never held while the streaming thread waits.
    std::mutex lock;
    std::string device;
    int connect_timeout_ms = kDefaultConnectTimeoutMs;
    bool running = false;                 // the library is started and the camera was found
    std::map<std::size_t, gint> pending;  // camera property index -> value to apply at start

    // The atomics let Fill and CheckCamera read or count without taking the lock, while
    // properties, queries and flushes reach the same values from other threads.
    std::atomic<int> on_unplug{GST_KORVEL_SRC_UNPLUG_WAIT};
    std::atomic<bool> flushing{false};
    std::atomic<guint64> delivered{0};
    std::atomic<guint64> dropped{0};
    std::atomic<GstClockTime> frame_period{GST_CLOCK_TIME_NONE};
    bool holds_library = false;  // start / stop only

    // The streaming thread's (set_caps, fill); stop touches them after the thread has ended.
    std::vector<std::unique_ptr<std::uint8_t[]>> ring_storage;
    // The raw addresses of ring_storage, in the array form that Korvel_RegisterBuffer takes. The
    // reader keeps a span over this vector, so it must not be resized while a reader exists.
    std::vector<std::uint8_t*> ring;
    // Empty until SetCaps has prepared a stream; Fill takes an empty reader to mean that nothing
    // was negotiated.
    std::optional<FrameReader> reader;
    GstVideoInfo info{};
    int size_code = -1;
    bool streaming = false;
    // The state last reported on the bus. Comparing against it yields one message per change
    // rather than one per wait.
    bool connected = true;
    // Stays set until a buffer is really pushed, so a gap is marked on the next good frame however
    // many are dropped before it.
    bool discont = false;
};

}  // namespace

// GObject allocates the instance as plain zeroed memory and runs no C++ constructors. The mutex,
// maps and vectors therefore sit behind a pointer, created in init and deleted in Finalize.
struct _GstKorvelSrc {
    GstPushSrc parent;
    Private* priv;
};

G_DEFINE_TYPE(GstKorvelSrc, gst_korvel_src, GST_TYPE_PUSH_SRC)

GType gst_korvel_src_unplug_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_KORVEL_SRC_UNPLUG_WAIT, "Wait for the camera to come back and go on", "wait"},
        {GST_KORVEL_SRC_UNPLUG_EOS, "End the stream (EOS)", "eos"},
        {GST_KORVEL_SRC_UNPLUG_ERROR, "Post an error", "error"},
        {0, nullptr, nullptr},
    };
    // Registers the enum type once even when several threads ask at the same time; registering the
    // same name twice would fail.
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstKorvelSrcUnplug", values));
    }
    return type;
}

namespace {

Private& P(GstKorvelSrc* self) {
    return *self->priv;
}

GstCaps* AllSizesCaps() {
    GstCaps* caps = gst_caps_new_empty();
    // A framerate of 0/1 with a max-framerate is GStreamer's way of describing a variable rate:
    // frames come as the camera completes them, and only the upper limit is known.
    for (const SensorSize& s : kSensorSizes) {
        int n = 0, d = 1;
        MaxFramerate(s, &n, &d);
        gst_caps_append_structure(
            caps, gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                    G_TYPE_INT, s.width, "height", G_TYPE_INT, s.height,
                                    "framerate", GST_TYPE_FRACTION, 0, 1, "max-framerate",
                                    GST_TYPE_FRACTION, n, d, "pixel-aspect-ratio",
                                    GST_TYPE_FRACTION, 1, 1, "colorimetry", G_TYPE_STRING, "bt601",
                                    "interlace-mode", G_TYPE_STRING, "progressive", nullptr));
    }
    return caps;
}

const SensorSize* SizeOf(int width, int height) {
    for (const SensorSize& s : kSensorSizes) {
        if (s.width == width && s.height == height) return &s;
    }
    return nullptr;
}

// Writes a camera setting with the part `part` replaced by `value` (the others as the camera
// holds them). Called with the lock held and the library running. Warns on the bus when the
// camera does not take it.
void WriteCameraSetting(GstKorvelSrc* self, const korvel::CameraSetting& setting,
                        const std::map<std::size_t, gint>& parts) {
    std::vector<std::int32_t> values(setting.values.size(), 0);
    // A setting of one value needs no read first, since its only value is replaced anyway. With
    // several, the camera's present values fill the parts that the caller did not name.
    if (values.size() > 1) {
        const auto current = korvel::gst::ReadCameraSetting(setting);
        if (current) values = *current;
    }
    for (const auto& [part, value] : parts) values[part] = value;
    // Each part may be in range by itself, but the whole set is what gets written, so the check
    // runs on the merged values. A refusal posts a warning, not an error, and the pipeline goes
    // on.
    const std::string problem = korvel::CheckSettingValues(setting, values);
    if (!problem.empty()) {
        GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("%s", problem.c_str()), (nullptr));
        return;
    }
    const std::int32_t result = setting.write(values);
    if (result != 0) {
        GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                            ("The camera did not take the setting %s", setting.name),
                            ("library result %d (%s)", result,
                             result == -1 ? "argument out of range" : "communication error"));
    }
}

// The properties set before start, one write per setting.
void ApplyPending(GstKorvelSrc* self) {
    Private& p = P(self);
    // Groups the pending values by setting. If wb-red and wb-blue were both set, they are parts 0
    // and 1 of one setting and go out in a single write, without one write having to read back the
    // other.
    std::map<const korvel::CameraSetting*, std::map<std::size_t, gint>> by_setting;
    for (const auto& [index, value] : p.pending) {
        const CameraProperty& prop = CameraProperties()[index];
        by_setting[prop.setting][prop.part] = value;
    }
    for (const auto& [setting, parts] : by_setting) WriteCameraSetting(self, *setting, parts);
    // Values are applied once. A later start writes only what was set after this one.
    p.pending.clear();
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstKorvelSrc* self = GST_KORVEL_SRC(object);
    Private& p = P(self);
    switch (id) {
        case PROP_DEVICE: {
            std::lock_guard<std::mutex> guard(p.lock);
            const gchar* text = g_value_get_string(value);
            p.device = text != nullptr ? text : "";
            return;
        }
        case PROP_ON_UNPLUG:
            p.on_unplug = g_value_get_enum(value);
            return;
        case PROP_CONNECT_TIMEOUT: {
            std::lock_guard<std::mutex> guard(p.lock);
            p.connect_timeout_ms = g_value_get_int(value);
            return;
        }
        default:
            break;
    }
    // Maps the id back to its index, so id 102 is index 2. The lower bound is tested first because
    // the subtraction is unsigned and would wrap to a huge number for a smaller id.
    if (id >= PROP_FIRST_SETTING && id - PROP_FIRST_SETTING < CameraProperties().size()) {
        const std::size_t index = id - PROP_FIRST_SETTING;
        const CameraProperty& prop = CameraProperties()[index];
        // Held across the camera write, so that Stop cannot terminate the library between the test
        // of running and the write.
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.running) {
            // Setting the same property again before start replaces the value, so the last one
            // wins.
            p.pending[index] = g_value_get_int(value);
            return;
        }
        WriteCameraSetting(self, *prop.setting, {{prop.part, g_value_get_int(value)}});
        return;
    }
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstKorvelSrc* self = GST_KORVEL_SRC(object);
    Private& p = P(self);
    switch (id) {
        case PROP_DEVICE: {
            std::lock_guard<std::mutex> guard(p.lock);
            g_value_set_string(value, p.device.c_str());
            return;
        }
        case PROP_ON_UNPLUG:
            g_value_set_enum(value, p.on_unplug);
            return;
        case PROP_CONNECT_TIMEOUT: {
            std::lock_guard<std::mutex> guard(p.lock);
            g_value_set_int(value, p.connect_timeout_ms);
            return;
        }
        case PROP_DELIVERED:
            g_value_set_uint64(value, p.delivered);
            return;
        case PROP_DROPPED:
            g_value_set_uint64(value, p.dropped);
            return;
        default:
            break;
    }
    if (id >= PROP_FIRST_SETTING && id - PROP_FIRST_SETTING < CameraProperties().size()) {
        const std::size_t index = id - PROP_FIRST_SETTING;
        const CameraProperty& prop = CameraProperties()[index];
        std::lock_guard<std::mutex> guard(p.lock);
        // While running, the camera is the source of truth, so a value it changed itself is
        // reported too. A failed read falls through to the stored value or the default.
        if (p.running) {
            const auto current = korvel::gst::ReadCameraSetting(*prop.setting);
            if (current) {
                g_value_set_int(value, (*current)[prop.part]);
                return;
            }
            GST_WARNING_OBJECT(self, "reading %s from the camera failed", prop.name.c_str());
        }
        const auto pending = p.pending.find(index);
        // The default is the lower end of the setting's range, as MakeCameraPropertySpec declares
        // it. Before start it means "not set here", not what the camera holds.
        g_value_set_int(value, pending != p.pending.end() ? pending->second
                                                          : G_PARAM_SPEC_INT(pspec)->default_value);
        return;
    }
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void ReleaseLibrary(Private& p) {
    // A source that never got the library must not clear the flag, since that would free the claim
    // of the source that holds it. The test also makes a second release harmless.
    if (!p.holds_library) return;
    p.holds_library = false;
    g_library_taken = false;
}

// Stops the transfer and forgets the ring (streaming thread, or stop after it ended).
void StopStream(Private& p) {
    if (p.streaming) {
        // The order matters: the transfer ends first, then the library gives up the buffer
        // addresses, and only after that is the memory freed below. Freeing earlier would leave
        // the library writing into released memory.
        Korvel_StopTrans();
        Korvel_UnregisterBuffer();
        p.streaming = false;
    }
    // The reader looks into the ring, so it goes before the ring does.
    p.reader.reset();
    p.ring.clear();
    p.ring_storage.clear();
    p.size_code = -1;
}

gboolean Start(GstBaseSrc* base) {
    GstKorvelSrc* self = GST_KORVEL_SRC(base);
    Private& p = P(self);
    // The exchange tests and claims in one step: of two sources starting together, only one sees
    // false. The return is inside this branch, before holds_library is set, so the loser releases
    // nothing.
    if (g_library_taken.exchange(true)) {
        GST_ELEMENT_ERROR(self, RESOURCE, BUSY,
                          ("Another korvelsrc already holds the camera in this process"),
                          ("the camera library serves one camera per process; share one source's "
                           "frames with a tee, or run a second pipeline in another process"));
        return FALSE;
    }
    p.holds_library = true;
    // Held through the wait and ApplyPending. A camera setting that the application changes
    // meanwhile waits for the lock, then finds running true and goes straight to the camera.
    std::lock_guard<std::mutex> guard(p.lock);
    // The library takes its device from the environment at Korvel_Init, as korvel --device does.
    if (!p.device.empty()) g_setenv("KORVEL_DEVICE", p.device.c_str(), TRUE);
    if (Korvel_Init() != 0) {
        GST_ELEMENT_ERROR(
            self, RESOURCE, OPEN_READ, ("The camera library could not start"),
            ("Korvel_Init failed: the library is already started in this process by "
             "another of its users, or a bad KORVEL_SIMULATE scenario (it says why on "
             "standard error)"));
        ReleaseLibrary(p);
        return FALSE;
    }
    // The steady clock keeps the time-out right when the system time is changed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(p.connect_timeout_ms);
    std::uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    // The status is asked before the deadline is tested, so a connect-timeout of 0 still makes one
    // attempt and accepts a camera that is already there.
    while (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The library was started above, so giving up has to terminate it before the claim is
            // released.
            Korvel_Term();
            ReleaseLibrary(p);
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                              ("No ZQ880 camera found within %d ms", p.connect_timeout_ms),
                              ("device \"%s\"; 'korvel list' shows the cameras and their places",
                               p.device.empty() ? "any" : p.device.c_str()));
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set only when the camera is there. From here on GetCaps offers the real sizes, and property
    // access goes to the camera.
    p.running = true;
    p.delivered = 0;
    p.dropped = 0;
    p.connected = true;
    // The first buffer after a start carries the DISCONT flag.
    p.discont = true;
    ApplyPending(self);
    return TRUE;
}

gboolean Stop(GstBaseSrc* base) {
    GstKorvelSrc* self = GST_KORVEL_SRC(base);
    Private& p = P(self);
    std::lock_guard<std::mutex> guard(p.lock);
    // Before Korvel_Term, because ending the transfer and unregistering the buffers are calls into
    // the running library.
    StopStream(p);
    if (p.running) {
        p.running = false;
        Korvel_Term();
    }
    // Latency queries go unanswered again until the next caps give a frame time.
    p.frame_period = GST_CLOCK_TIME_NONE;
    // Last, so that another source cannot claim the library and call Korvel_Init before
    // Korvel_Term has finished.
    ReleaseLibrary(p);
    return TRUE;
}

// Before start, any YUY2 size (as v4l2src answers before it opens its device), so that a
// pipeline links and a size the camera lacks meets the message of Negotiate.
GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter) {
    Private& p = P(GST_KORVEL_SRC(base));
    bool running = false;
    {
        // Only the flag is copied under the lock; the caps are built and intersected without it.
        std::lock_guard<std::mutex> guard(p.lock);
        running = p.running;
    }
    GstCaps* caps = running ? AllSizesCaps() : TemplateCaps();
    if (filter == nullptr) return caps;
    // The filter comes first in the intersection, so the result follows the caller's order of
    // preference. The result is a new reference that belongs to the caller.
    GstCaps* result = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return result;
}

// The default negotiation fails with a bare "not-negotiated"; a size the camera does not have
// says which it has.
gboolean Negotiate(GstBaseSrc* base) {
    GstCaps* ours = AllSizesCaps();
    // With our caps as the filter, an empty answer means that downstream takes none of the four
    // sizes. Any other answer goes to the default negotiation below, which settles on caps and
    // leads to SetCaps.
    GstCaps* peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), ours);
    const bool none = peer != nullptr && gst_caps_is_empty(peer);
    if (peer != nullptr) gst_caps_unref(peer);
    gst_caps_unref(ours);
    if (none) {
        // Asked again without a filter, as the first answer was empty and would not show what
        // downstream wants.
        GstCaps* wanted = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), nullptr);
        gchar* text = wanted != nullptr ? gst_caps_to_string(wanted) : g_strdup("nothing");
        GST_ELEMENT_ERROR(base, CORE, NEGOTIATION,
                          ("The camera delivers YUY2 frames of %s only; downstream takes none of "
                           "them",
                           kSizeList),
                          ("downstream takes %s", text));
        g_free(text);
        if (wanted != nullptr) gst_caps_unref(wanted);
        return FALSE;
    }
    return GST_BASE_SRC_CLASS(gst_korvel_src_parent_class)->negotiate(base);
}

gboolean SetCaps(GstBaseSrc* base, GstCaps* caps) {
    GstKorvelSrc* self = GST_KORVEL_SRC(base);
    Private& p = P(self);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    const SensorSize* size = SizeOf(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    if (size == nullptr || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_YUY2) return FALSE;
    // A renegotiation that keeps the size must not interrupt the camera, so the transfer and the
    // ring stay and only the video info is replaced. These fields belong to this thread, so no
    // lock is needed to read them.
    if (p.streaming && size->code == p.size_code) {
        p.info = info;
        return TRUE;
    }
    std::lock_guard<std::mutex> guard(p.lock);
    StopStream(p);
    std::uint32_t width = 0, height = 0, buffer_bytes = 0;
    // The library decides how large each ring buffer must be for this size code.
    Korvel_GetBufferSize(size->code, &width, &height, &buffer_bytes);
    for (int i = 0; i < kRingBuffers; ++i) {
        p.ring_storage.push_back(std::make_unique<std::uint8_t[]>(buffer_bytes));
        p.ring.push_back(p.ring_storage.back().get());
    }
    // The buffers are registered and the reader is ready before the transfer starts, so the first
    // frame has a place to land and someone to collect it.
    Korvel_RegisterBuffer(kRingBuffers, p.ring.data());
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    p.reader.emplace(semaphore, std::span<std::uint8_t* const>(p.ring));
    // The length of a whole frame, 1920 * 1080 * 2 = 4147200 bytes for example. Fill counts frames
    // that the reader reports as the wrong size as dropped.
    p.reader->Expect(width * height * 2);
    if (Korvel_StartTrans(size->code) != 0) {
        // Undone by hand because streaming is still false, and StopStream would then skip the
        // unregistering and free buffers that the library still knows.
        Korvel_UnregisterBuffer();
        p.reader.reset();
        p.ring.clear();
        p.ring_storage.clear();
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("The camera's stream could not be started"),
                          ("Korvel_StartTrans(%d) failed", size->code));
        return FALSE;
    }
    p.streaming = true;
    p.size_code = size->code;
    p.info = info;
    p.discont = true;
    int n = 0, d = 1;
    MaxFramerate(*size, &n, &d);
    // The time of one frame at the highest rate: with 241/25 it is about 103.7 ms. The latency
    // answer is built on it.
    p.frame_period = gst_util_uint64_scale_int(GST_SECOND, d, n);
    GST_INFO_OBJECT(self, "streaming %dx%d (size code %d)", size->width, size->height, size->code);
    return TRUE;
}

gboolean DecideAllocation(GstBaseSrc* base, GstQuery* query) {
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return FALSE;
    GstBufferPool* pool = nullptr;
    guint size = 0, min = 0, max = 0;
    const bool update = gst_query_get_n_allocation_pools(query) > 0;
    if (update) {
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
        // A pool proposed by downstream may have smaller buffers than a frame needs; its size is
        // raised, never lowered.
        size = std::max<guint>(size, static_cast<guint>(info.size));
    } else {
        size = static_cast<guint>(info.size);
    }
    if (pool == nullptr) pool = gst_video_buffer_pool_new();
    // This is a copy of the pool's configuration. It takes effect only when handed back by
    // set_config below, which also takes ownership of it.
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    // Only when downstream understands the video meta may the pool use its own row stride; Fill
    // copies row by row for that case.
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr)) {
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    }
    gst_buffer_pool_set_config(pool, config);
    if (update) {
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    } else {
        gst_query_add_allocation_pool(query, pool, size, min, max);
    }
    // The query keeps its own reference to the pool, so ours is dropped here, whether it came from
    // downstream or was created above.
    gst_object_unref(pool);
    // The base class goes on from the query, so the pool has to be in it before this call.
    return GST_BASE_SRC_CLASS(gst_korvel_src_parent_class)->decide_allocation(base, query);
}

gboolean Query(GstBaseSrc* base, GstQuery* query) {
    Private& p = P(GST_KORVEL_SRC(base));
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        // Read once, so that the value tested is the value used even if SetCaps or Stop changes it
        // meanwhile. At 1920x1080 the answer is about 103.7 ms at least and four times that, about
        // 415 ms, at most.
        const GstClockTime period = p.frame_period;
        if (!GST_CLOCK_TIME_IS_VALID(period)) return FALSE;
        // A frame is timestamped when its transfer completed, one frame time after it began;
        // it stays in the ring, whole, for the ring's length less the slot being rewritten.
        gst_query_set_latency(query, TRUE, period, period * (kRingBuffers - 2));
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_korvel_src_parent_class)->query(base, query);
}

gboolean Unlock(GstBaseSrc* base) {
    // Only raises a flag. Fill looks at it before each wait, so a blocked Fill returns after at
    // most about one wait slice.
    P(GST_KORVEL_SRC(base)).flushing = true;
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* base) {
    // Must be cleared before streaming resumes, or each Fill would return FLUSHING at once.
    P(GST_KORVEL_SRC(base)).flushing = false;
    return TRUE;
}

// Lets the application follow the camera through an element message named "korvel-camera". The
// callers update the connected field themselves and call this only when the state has changed.
void PostConnection(GstKorvelSrc* self, bool connected) {
    gst_element_post_message(
        GST_ELEMENT(self),
        gst_message_new_element(
            GST_OBJECT(self),
            gst_structure_new("korvel-camera", "connected", G_TYPE_BOOLEAN, connected, nullptr)));
}

// The time the frame completed, on the pipeline's running time.
GstClockTime RunningTimeOf(GstKorvelSrc* self, std::chrono::steady_clock::time_point completed) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    // Without a clock there is no running time, so the buffer goes out without a timestamp.
    if (clock == nullptr) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    // The frame's time is on the steady clock, while the pipeline's clock may count from another
    // origin. Only the age is carried over: with a clock at 10 s, a frame 20 ms old and a base
    // time of 4 s, the result is 5.98 s.
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - completed)
                         .count();
    // Times are unsigned, so the age is limited to now, and the next line gives 0 for a frame
    // completed before the base time. Either subtraction could otherwise wrap to an enormous
    // timestamp.
    const GstClockTime at = now - std::min<GstClockTime>(now, static_cast<GstClockTime>(age));
    return at > base ? at - base : 0;
}

// What a wait without a frame means: the camera gone or back, or the watchdog given up.
GstFlowReturn CheckCamera(GstKorvelSrc* self) {
    Private& p = P(self);
    std::uint32_t status = 0;
    // A failed status query is not taken as an unplugged camera; Fill simply waits another slice.
    if (Korvel_GetInformation(0, &status) != 0) return GST_FLOW_OK;
    if (status & KORVEL_STATUS_RECONNECT_EXHAUSTED) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The camera stopped delivering frames"),
                          ("the transfer watchdog cycled its port without bringing it back"));
        return GST_FLOW_ERROR;
    }
    const bool connected = !(status & KORVEL_STATUS_NOT_CONNECTED);
    if (connected == p.connected) return GST_FLOW_OK;
    // Recorded before the policy below is applied, so the waiting case warns once per unplug and
    // not after every slice.
    p.connected = connected;
    PostConnection(self, connected);
    if (connected) {
        GST_INFO_OBJECT(self, "the camera is back; the stream goes on");
        // The negotiated size still holds after a re-plug, so the reader expects the same frame
        // length without a new negotiation.
        p.reader->Expect(static_cast<std::uint32_t>(GST_VIDEO_INFO_SIZE(&p.info)));
        p.discont = true;
        return GST_FLOW_OK;
    }
    // Read at the moment of the unplug, so a change of on-unplug during playback counts. With
    // "wait", OK sends Fill back to its loop.
    switch (p.on_unplug.load()) {
        case GST_KORVEL_SRC_UNPLUG_EOS:
            GST_INFO_OBJECT(self, "the camera was unplugged; ending the stream");
            return GST_FLOW_EOS;
        case GST_KORVEL_SRC_UNPLUG_ERROR:
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The camera was unplugged"), (nullptr));
            return GST_FLOW_ERROR;
        default:
            GST_ELEMENT_WARNING(self, RESOURCE, READ,
                                ("The camera was unplugged; waiting for it to come back"),
                                (nullptr));
            return GST_FLOW_OK;
    }
}

GstFlowReturn Fill(GstPushSrc* push, GstBuffer* buffer) {
    GstKorvelSrc* self = GST_KORVEL_SRC(push);
    Private& p = P(self);
    if (!p.reader) return GST_FLOW_NOT_NEGOTIATED;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &p.info, buffer, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Could not map a buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    auto* destination = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int row = GST_VIDEO_INFO_WIDTH(&p.info) * 2;
    const int rows = GST_VIDEO_INFO_HEIGHT(&p.info);
    // Runs inside the reader's Read, possibly on a frame that then proves torn. That does no harm:
    // the buffer is not pushed, and the next frame overwrites it.
    const auto copy = [&](std::span<const std::uint8_t> source) {
        if (stride == row) {
            std::memcpy(destination, source.data(), std::size_t(row) * rows);
            return;
        }
        // With padding at the row ends, each row goes to its own offset. For 1920 pixels a row is
        // 3840 bytes; the padding up to the stride is left as it was.
        for (int y = 0; y < rows; ++y) {
            std::memcpy(destination + std::size_t(y) * stride, source.data() + std::size_t(y) * row,
                        row);
        }
    };
    GstFlowReturn flow = GST_FLOW_OK;
    FrameInfo got;
    for (;;) {
        // Tested at the top of each pass, so a run of bad frames cannot keep a flush waiting.
        if (p.flushing) {
            flow = GST_FLOW_FLUSHING;
            break;
        }
        got = p.reader->Read(kWaitSlice, copy);
        if (got.status == FrameStatus::kFrame) break;
        if (got.status == FrameStatus::kTorn || got.status == FrameStatus::kWrongSize) {
            // The rejected frame counts as well as those missed before it: a torn frame after 2
            // missed ones adds 3. The loop then tries again with the same buffer.
            p.dropped.fetch_add(1 + got.missed);
            p.discont = true;
            continue;
        }
        // No frame came within the slice. A quiet camera gives OK and another wait; an unplug or a
        // watchdog failure may end the stream.
        flow = CheckCamera(self);
        if (flow != GST_FLOW_OK) break;
    }
    // Each way out of the loop passes here, so the buffer is unmapped on a flush or an error too.
    gst_video_frame_unmap(&frame);
    if (flow != GST_FLOW_OK) return flow;

    // A frame can arrive before CheckCamera has seen the camera return, since that runs only after
    // a wait without a frame.
    if (!p.connected) {
        // The first frame after a re-plug: the library began a new stream, counted from 1.
        p.connected = true;
        PostConnection(self, true);
        p.reader->Expect(static_cast<std::uint32_t>(GST_VIDEO_INFO_SIZE(&p.info)));
        // The jump from the old counter to the new one is no loss and must not reach the dropped
        // count.
        got.missed = 0;
        p.discont = true;
    }
    // Here the current frame is good and will be pushed, so only the missed ones count, without
    // the extra 1 used for a rejected frame.
    if (got.missed != 0) {
        p.dropped.fetch_add(got.missed);
        p.discont = true;
        GST_DEBUG_OBJECT(self, "%u frames missed before frame %u", got.missed, got.counter);
    }
    // fetch_add gives the count before the increment, so the first buffer after a start has offset
    // 0 and offset end 1.
    const guint64 index = p.delivered.fetch_add(1);
    GST_BUFFER_PTS(buffer) = RunningTimeOf(self, got.time);
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    // Left open because the rate varies and the time of the next frame is not known yet.
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_OFFSET(buffer) = index;
    GST_BUFFER_OFFSET_END(buffer) = index + 1;
    if (p.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        p.discont = false;
    }
    return GST_FLOW_OK;
}

void Finalize(GObject* object) {
    GstKorvelSrc* self = GST_KORVEL_SRC(object);
    // Ends the mutex and the containers with their destructors. The parent's finalize comes last
    // because the object itself is gone after it.
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(gst_korvel_src_parent_class)->finalize(object);
}

}  // namespace

static void gst_korvel_src_class_init(GstKorvelSrcClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push_class = GST_PUSH_SRC_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(korvel_src_debug, "korvelsrc", 0, "ZQ880 camera source");

    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    object_class->finalize = Finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // The device and the connect time-out are read only in Start, hence their "mutable ready"
    // flag; on-unplug is consulted at each unplug and may change while playing.
    g_object_class_install_property(
        object_class, PROP_DEVICE,
        g_param_spec_string("device", "Device",
                            "The camera's USB bus and port as 'korvel list' prints them "
                            "(\"1-4.2\"), for when several are plugged in; empty: the first one "
                            "(or KORVEL_DEVICE from the environment)",
                            "", static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object_class, PROP_ON_UNPLUG,
        g_param_spec_enum("on-unplug", "On unplug",
                          "What to do when the camera is unplugged while streaming",
                          GST_TYPE_KORVEL_SRC_UNPLUG, GST_KORVEL_SRC_UNPLUG_WAIT,
                          static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_CONNECT_TIMEOUT,
        g_param_spec_int("connect-timeout", "Connect time-out",
                         "Milliseconds to wait at start for the camera to appear", 0, 600000,
                         kDefaultConnectTimeoutMs,
                         static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object_class, PROP_DELIVERED,
        g_param_spec_uint64("delivered", "Delivered", "Frames pushed since the element started", 0,
                            G_MAXUINT64, 0,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_DROPPED,
        g_param_spec_uint64("dropped", "Dropped",
                            "Frames the camera completed that were not pushed since the element "
                            "started: missed (the frame counter jumped), overwritten while being "
                            "copied, or cut short",
                            0, G_MAXUINT64, 0,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // Installed in catalogue order, so that SetProperty and GetProperty can recover the index by
    // subtraction alone.
    for (std::size_t i = 0; i < CameraProperties().size(); ++i) {
        g_object_class_install_property(object_class, static_cast<guint>(PROP_FIRST_SETTING + i),
                                        korvel::gst::MakeCameraPropertySpec(i));
    }

    gst_element_class_set_static_metadata(
        element_class, "ZQ880 camera source", "Source/Video/Hardware",
        "Live YUY2 frames from a ZQ880 USB 2.0 camera (or its simulation, KORVEL_SIMULATE)",
        "The ZQ880 camera software authors");
    GstCaps* caps = TemplateCaps();
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // The pad template holds its own reference to the caps, so this one is released.
    gst_caps_unref(caps);
    gst_type_mark_as_plugin_api(GST_TYPE_KORVEL_SRC_UNPLUG, static_cast<GstPluginAPIFlags>(0));

    // Functions that are not replaced here keep the behaviour of the base class. Negotiate,
    // DecideAllocation and Query also call the parent's version for the part they do not handle.
    base_class->start = Start;
    base_class->stop = Stop;
    base_class->get_caps = GetCaps;
    base_class->negotiate = Negotiate;
    base_class->set_caps = SetCaps;
    base_class->decide_allocation = DecideAllocation;
    base_class->query = Query;
    base_class->unlock = Unlock;
    base_class->unlock_stop = UnlockStop;
    push_class->fill = Fill;
}

static void gst_korvel_src_init(GstKorvelSrc* self) {
    self->priv = new Private();
    // A live source produces no data while paused and takes part in the latency calculation, which
    // is why Query answers it. The time format matches the running times that Fill writes; the
    // base class is not asked to timestamp buffers itself.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
