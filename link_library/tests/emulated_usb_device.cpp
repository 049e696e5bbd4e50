/*
 * Plays the device side of usbfs for one emulated camera inside a umockdev test bed. Add() writes
 * the device record, attaches the ioctl handler and announces the device; from then on each ioctl
 * of the client goes through OnIoctl to HandleIoctl. A submitted URB waits in pending_ until data,
 * a fault, a discard, a reset or an unplug ends it, then in done_ until a reap hands it back. A
 * control URB is normally answered at submit, while bulk URBs are filled only during a reap, so
 * the client's polling drives the stream. Both lists, the fault switches and the logs are shared
 * with the test thread under mutex_, which methods ending in Locked expect to be held.
 */
#include "emulated_usb_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "usb/sim_camera.h"

namespace korvel::testing {

namespace {

// The emulated camera sends at most one frame per this time, so that a test's stream does not
// take both cores of a shared machine.
constexpr auto kFrameInterval = std::chrono::milliseconds(15);

constexpr uint8_t kUrbTypeControl = USBDEVFS_URB_TYPE_CONTROL;
constexpr uint8_t kUrbTypeBulk = USBDEVFS_URB_TYPE_BULK;
// The buffer of a control URB begins with the 8-byte setup packet; the data stage follows it.
constexpr size_t kSetupLength = 8;

// Device, configuration, interface and (optionally) the bulk IN endpoint of the frames, as the
// kernel shows them in sysfs `descriptors`.
std::vector<uint8_t> Descriptors(bool frame_endpoint) {
    // Length of the configuration block: 9 bytes of configuration plus 9 of interface descriptor
    // make 18, and 7 of endpoint descriptor make 25.
    const uint8_t total = frame_endpoint ? 25 : 18;
    std::vector<uint8_t> d = {
        18,
        1,
        0x00,
        0x02,
        0xFF,
        0,
        0,
        64,
        0x7B,
        0x11,
        0x01,
        0x02,
        0x00,
        0x01,
        1,
        2,
        3,
        1,
        9,
        2,
        total,
        0,
        1,
        1,
        0,
        0x80,
        250,
        9,
        4,
        0,
        0,
        static_cast<uint8_t>(frame_endpoint ? 1 : 0),
        0xFF,
        0,
        0,
        0,
        7,
        5,
        kFrameEndpoint,
        2,
        0x00,
        0x02,
        0,
    };
    // The list above is written with the endpoint descriptor. Without a frame endpoint this cuts
    // its last 7 bytes, 43 down to 18 + 18 = 36, which agrees with the total given in the
    // configuration descriptor.
    d.resize(18u + total);
    return d;
}

// Bus 1 is fixed and the address is padded to three digits: 2 gives /dev/bus/usb/001/002.
std::string Devnode(uint8_t devnum) {
    char name[32];
    std::snprintf(name, sizeof name, "/dev/bus/usb/001/%03u", unsigned{devnum});
    return name;
}

// The client's pointer-sized ioctl argument.
gulong ArgValue(UMockdevIoctlData* arg) {
    gulong value = 0;
    // Copies no more than either side holds; with a shorter argument the remaining bytes of value
    // stay zero.
    std::memcpy(&value, arg->data,
                std::min<size_t>(sizeof value, static_cast<size_t>(arg->data_len)));
    return value;
}

// Reads (and keeps resolved, for writing back) the client's value behind a pointer argument.
template <typename T>
T* Resolve(UMockdevIoctlData* arg, UMockdevIoctlData** keep) {
    *keep = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr);
    // The result points into the data of *keep, so it may be used only until the caller drops that
    // reference.
    return *keep == nullptr ? nullptr : reinterpret_cast<T*>((*keep)->data);
}

}  // namespace

// Owns one reference to each resolved piece of client memory. After a successful submit an Urb is
// in exactly one of pending_ and done_, and whoever takes it out for good deletes it.
struct EmulatedCamera::Urb {
    UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb, resolved
    UMockdevIoctlData* buffer = nullptr;  // its buffer, resolved
    usbdevfs_urb* Fields() { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
    ~Urb() {
        if (buffer != nullptr) g_object_unref(buffer);
        if (urb != nullptr) g_object_unref(urb);
    }
};

// The signal is connected before Add() attaches the handler, so the first ioctl already finds its
// callback.
EmulatedCamera::EmulatedCamera(UMockdevTestbed* testbed, EmulatedDeviceSetup setup)
    : testbed_(testbed), setup_(std::move(setup)) {
    configured_ = setup_.configured;
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    Add();
}

// With present_ false, new submits get ENODEV and the lists cannot grow. The handler is detached
// and disconnected before the URBs that nobody reaped are deleted.
EmulatedCamera::~EmulatedCamera() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        present_ = false;
    }
    umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    for (Urb* urb : pending_) delete urb;
    for (Urb* urb : done_) delete urb;
}

void EmulatedCamera::Add() {
    // The record format of umockdev: it makes the device node too (an added device with only a
    // DEVNAME property gets none).
    char hex[3];
    // The H: line of the record takes binary attributes as hex text, two digits a byte: the
    // leading 18 becomes "12".
    std::string descriptors;
    for (uint8_t b : Descriptors(setup_.frame_endpoint)) {
        std::snprintf(hex, sizeof hex, "%02x", unsigned{b});
        descriptors += hex;
    }
    devnode_ = Devnode(setup_.devnum);
    const std::string devnum = std::to_string(setup_.devnum);
    char devnum_prop[8];
    std::snprintf(devnum_prop, sizeof devnum_prop, "%03u", unsigned{setup_.devnum});
    // N: takes the node relative to /dev, hence substr(5), which turns /dev/bus/usb/001/002 into
    // bus/usb/001/002. In the A: lines the newline that ends a sysfs value is written as a
    // backslash and an n, while the real newline ends the record line. Minor numbers start at 0,
    // so address 2 gets 189:1.
    const std::string record = "P: /devices/" + setup_.name + "\n" + "N: " + devnode_.substr(5) +
                               "\n" + "E: DEVNAME=" + devnode_ + "\n" +
                               "E: DEVTYPE=usb_device\n"
                               "E: SUBSYSTEM=usb\n"
                               "E: BUSNUM=001\n"
                               "E: DEVNUM=" +
                               devnum_prop + "\n" +
                               "A: idVendor=117b\\n\n"
                               "A: idProduct=0201\\n\n"
                               "A: busnum=1\\n\n"
                               "A: devnum=" +
                               devnum + "\\n\n" +
                               // usbfs nodes have major 189
                               "A: dev=189:" + std::to_string(setup_.devnum - 1) + "\\n\n" +
                               "A: speed=480\\n\n"
                               "A: bNumConfigurations=1\\n\n"
                               // empty, as the kernel shows an unconfigured device
                               "A: bConfigurationValue=" +
                               (configured_ ? "1\\n" : "") + "\n" +
                               "H: descriptors=" + descriptors + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::fprintf(stderr, "umockdev cannot add %s: %s\n", setup_.name.c_str(),
                     error != nullptr ? error->message : "?");
        // Also sets error back to null, as the next call that takes &error requires.
        g_clear_error(&error);
    }
    syspath_ = "/sys/devices/" + setup_.name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the handler is attached; otherwise an early ioctl would be answered with
        // ENODEV.
        present_ = true;
    }
    if (!umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, &error)) {
        std::fprintf(stderr, "umockdev cannot attach to %s: %s\n", devnode_.c_str(),
                     error != nullptr ? error->message : "?");
        g_clear_error(&error);
    }
    // Announced last, so that a client reacting to the uevent finds the node and its handler in
    // place.
    umockdev_testbed_uevent(testbed_, syspath_.c_str(), "add");
}

void EmulatedCamera::Unplug() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // From here on only reaps are served: the URBs moved to done_ below can still be
        // collected, and every other ioctl gets ENODEV.
        present_ = false;
        // The kernel kills the URBs of a device that left the bus.
        for (Urb* urb : pending_) {
            urb->Fields()->status = -ESHUTDOWN;
            urb->Fields()->actual_length = 0;
            done_.push_back(urb);
        }
        pending_.clear();
    }
    umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

// Address 2 becomes 12, then 22. Fault switches, logs, frame count and configuration state carry
// over from before the unplug.
void EmulatedCamera::Replug() {
    // A device that comes back gets a new address, like on a real bus.
    setup_.devnum = static_cast<uint8_t>(setup_.devnum + 10);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The returned camera begins with a whole frame instead of the rest of the interrupted
        // one.
        frame_offset_ = 0;
    }
    Add();
}

// Replaces what is left of an earlier count; it does not add to it.
void EmulatedCamera::FailNextControl(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_control_ = count;
}
// A hung URB stays in pending_ until the client discards it, resets the device, or the device is
// unplugged.
void EmulatedCamera::HangNextControl(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_control_ = count;
}
void EmulatedCamera::SetStreaming(bool sending) {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = sending;
}
// Takes effect at the next reap, which ends the waiting bulk URBs, even while streaming is
// switched off.
void EmulatedCamera::HaltFrameEndpoint(bool keep_halting) {
    std::lock_guard<std::mutex> lock(mutex_);
    halted_ = true;
    keep_halting_ = keep_halting;
}
void EmulatedCamera::StartMidFrame(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must not exceed frame_bytes_: the bytes left are computed as an unsigned difference.
    frame_offset_ = bytes;
    ++frames_sent_;  // the frame under way counts as begun
}
void EmulatedCamera::SetFrameBytes(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_bytes_ = bytes;
}

// Returns a copy, so the caller can go through it while the worker thread records more. Hung
// requests are missing here, as they are recorded only when answered.
std::vector<usb::SetupPacket> EmulatedCamera::ControlSetups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return setups_;
}
std::vector<std::vector<uint8_t>> EmulatedCamera::ControlData() {
    std::lock_guard<std::mutex> lock(mutex_);
    return control_data_;
}
// Reaps are left out; refused ioctls are included.
std::vector<SeenIoctl> EmulatedCamera::Ioctls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ioctls_;
}
int EmulatedCamera::Count(unsigned long request) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(
        ioctls_.begin(), ioctls_.end(), [&](const SeenIoctl& i) { return i.request == request; }));
}
// Counts ended URBs that were not reaped too, so 0 means the client has got every URB back.
int EmulatedCamera::PendingUrbs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(pending_.size() + done_.size());
}
uint32_t EmulatedCamera::FramesSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_sent_;
}
// Leaves frames_sent_ alone, because the marks of later frames are derived from it.
void EmulatedCamera::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    setups_.clear();
    control_data_.clear();
    ioctls_.clear();
}

// GLib calls a plain function; self is the pointer given to g_signal_connect. TRUE tells umockdev
// that the ioctl was handled.
gboolean EmulatedCamera::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<EmulatedCamera*>(self)->HandleIoctl(client);
}

// Answers one vendor request from the simulated camera's model, or as another maker's device
// that shares the camera's USB identifiers.
void EmulatedCamera::AnswerControlLocked(Urb& urb) {
    usbdevfs_urb* fields = urb.Fields();
    uint8_t* raw = urb.buffer->data;
    // The 16-bit fields are little-endian on the wire: bytes 0x30 0x00 give 0x0030.
    usb::SetupPacket setup{raw[0], raw[1], static_cast<uint16_t>(raw[2] | raw[3] << 8),
                           static_cast<uint16_t>(raw[4] | raw[5] << 8),
                           static_cast<uint16_t>(raw[6] | raw[7] << 8)};
    uint8_t* data = raw + kSetupLength;
    setups_.push_back(setup);
    bool ok = false;
    // An injected failure comes before any other rule and uses up one count per answered request;
    // the request is still recorded.
    if (fail_control_ > 0) {
        --fail_control_;
    } else if (setup.bmRequestType != protocol::kVendorIn &&
               setup.bmRequestType != protocol::kVendorOut) {
        ok = false;  // the camera knows vendor requests only
    } else if (setup_.maker_tag != nullptr) {
        // The other maker's device answers only this request and stalls on all others. The tag and
        // its terminator must fit into bytes 16 to 23, so it may have at most 7 characters.
        if (setup.bRequest == 16 && setup.wLength >= 24) {
            std::memset(data, 0, 24);
            data[0] = 1;
            std::memcpy(data + 16, setup_.maker_tag, std::strlen(setup_.maker_tag) + 1);
            ok = true;
        }
    } else {
        auto& bus = sim::Bus::Instance();
        uint64_t generation = 0;
        const int id = bus.DeviceAt(0, &generation);
        ok = id >= 0 && bus.ControlTransfer(id, generation, setup, data);
    }
    // Taken after the answer: for a read it holds what the camera returned, for a write what the
    // client sent.
    control_data_.emplace_back(data, data + setup.wLength);
    // usbfs reports a stalled endpoint as EPIPE.
    fields->status = ok ? 0 : -EPIPE;
    fields->actual_length = ok ? setup.wLength : 0;  // the data stage only
}

// Sends the camera's byte stream into one bulk URB: the rest of the frame under way, ended by a
// short packet when it fits, or as much as the URB holds.
void EmulatedCamera::FillBulkLocked(Urb& urb) {
    usbdevfs_urb* fields = urb.Fields();
    // Offset 0 means that a new frame begins. It is counted before the fill, so the mark below
    // uses frames_sent_ - 1: the first frame is filled with 0x10, the second with 0x17.
    if (frame_offset_ == 0) ++frames_sent_;
    const uint32_t left = frame_bytes_ - frame_offset_;
    const uint32_t room = static_cast<uint32_t>(fields->buffer_length);
    const uint32_t n = std::min(left, room);
    std::memset(urb.buffer->data, FrameMark(frames_sent_ - 1), n);
    // With 614400-byte frames and 16384-byte URBs, 37 URBs are filled completely (606208 bytes);
    // the 38th gets the last 8192, is short, and so puts the offset back to 0.
    frame_offset_ = n == left && n < room ? 0 : frame_offset_ + n;
    if (frame_offset_ == frame_bytes_) frame_offset_ = 0;  // a zero-length packet ends it
    fields->status = 0;
    fields->actual_length = static_cast<int>(n);
}

// Hands back at most one URB per call; false means that none has ended.
bool EmulatedCamera::ReapLocked(UMockdevIoctlClient* client) {
    // Frames leave the camera at its pace: a bulk URB is served when the next frame is due.
    if (streaming_ && !halted_) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            Urb* urb = *it;
            // Control URBs found here are the hung ones; a reap leaves them where they are.
            if (urb->Fields()->type != kUrbTypeBulk) {
                ++it;
                continue;
            }
            // Only the start of a frame waits for its time; the rest of a frame under way is sent
            // without delay. Stopping here keeps the later bulk URBs queued in order.
            if (frame_offset_ == 0 && std::chrono::steady_clock::now() < next_frame_) break;
            // The interval runs from the start of this frame. next_frame_ starts at the clock's
            // epoch, so the first frame is not held up.
            if (frame_offset_ == 0) next_frame_ = std::chrono::steady_clock::now() + kFrameInterval;
            FillBulkLocked(*urb);
            done_.push_back(urb);
            it = pending_.erase(it);
        }
    }
    if (halted_) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if ((*it)->Fields()->type == kUrbTypeBulk) {
                (*it)->Fields()->status = -EPIPE;
                (*it)->Fields()->actual_length = 0;
                done_.push_back(*it);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (done_.empty()) return false;
    // URBs are returned in the order they ended, which can differ from the order of submission.
    Urb* urb = done_.front();
    done_.erase(done_.begin());
    // The reaped URB goes back to the client: its fields, its buffer and the pointer to it.
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                            0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(target, 0, urb->urb);
    // The call is completed while the URB's resolved data is still referenced; the references are
    // dropped only afterwards.
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    delete urb;
    return true;
}

gboolean EmulatedCamera::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);
    SeenIoctl seen{request, 0, 0, 0};
    const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
    // Logged before the presence check, so attempts on an unplugged device show up too. The lock
    // is held to the end, so ioctls_.back() in the cases below is this very ioctl.
    if (!reap) ioctls_.push_back(seen);
    auto complete = [&](long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    };

    if (reap) {
        // Comes before the presence check, so after an unplug the client first collects all ended
        // URBs and only then sees ENODEV. With nothing ended, USBDEVFS_REAPURB gets EAGAIN as well
        // instead of blocking.
        if (ReapLocked(client)) return TRUE;
        return complete(-1, present_ ? EAGAIN : ENODEV);
    }
    if (!present_) return complete(-1, ENODEV);

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* keep = nullptr;
            auto* caps = Resolve<uint32_t>(arg, &keep);
            *caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            complete(0, 0);
            g_object_unref(keep);
            return TRUE;
        }
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_CLAIMINTERFACE:
            // Without a configuration there is no interface to claim, so this is reported even
            // when the device is also set up as busy.
            if (!configured_) return complete(-1, EINVAL);
            if (setup_.busy) return complete(-1, EBUSY);
            return complete(0, 0);
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
            return complete(0, 0);
        case USBDEVFS_GETDRIVER:
            // ENODATA means that no kernel driver is bound to the interface.
            return complete(-1, ENODATA);
        case USBDEVFS_SETCONFIGURATION: {
            UMockdevIoctlData* keep = nullptr;
            // Copied out before keep is released, since the pointer leads into its data.
            const unsigned value = *Resolve<unsigned>(arg, &keep);
            g_object_unref(keep);
            configured_ = value != 0;
            // Keeps sysfs in step, for a client that reads the active configuration there.
            umockdev_testbed_set_attribute(testbed_, syspath_.c_str(), "bConfigurationValue",
                                           configured_ ? "1\n" : "");
            return complete(0, 0);
        }
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* keep = nullptr;
            const unsigned endpoint = *Resolve<unsigned>(arg, &keep);
            g_object_unref(keep);
            ioctls_.back().endpoint = static_cast<uint8_t>(endpoint);
            // The halt ends here unless keep_halting_ is set, in which case the next bulk URBs
            // stall again. Clearing another endpoint changes nothing.
            if (endpoint == kFrameEndpoint) halted_ = keep_halting_;
            return complete(0, 0);
        }
        case USBDEVFS_RESET:
            // The reset ends every transfer on the device.
            for (Urb* urb : pending_) {
                urb->Fields()->status = -ENOENT;
                urb->Fields()->actual_length = 0;
                done_.push_back(urb);
            }
            pending_.clear();
            // The rest of the interrupted frame is dropped; the next bulk URB begins a new one.
            frame_offset_ = 0;
            return complete(0, 0);
        case USBDEVFS_SUBMITURB: {
            auto* urb = new Urb;
            urb->urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            usbdevfs_urb* fields = urb->Fields();
            // Follows the buffer pointer inside the client's struct, for the length given in that
            // same struct.
            urb->buffer =
                umockdev_ioctl_data_resolve(urb->urb, offsetof(usbdevfs_urb, buffer),
                                            static_cast<gsize>(fields->buffer_length), nullptr);
            ioctls_.back().urb_type = fields->type;
            ioctls_.back().endpoint = fields->endpoint;
            ioctls_.back().length = fields->buffer_length;
            // A URB of exactly the limit passes: with 16384, a length of 16384 is accepted and
            // 16385 refused. The refused URB is in neither list, so it is deleted here.
            if (setup_.usbfs_limit != 0 &&
                static_cast<uint32_t>(fields->buffer_length) > setup_.usbfs_limit) {
                delete urb;
                return complete(-1, ENOMEM);
            }
            if (fields->type == kUrbTypeControl) {
                // Hanging is checked before failing, so a hung request does not use up a count of
                // FailNextControl.
                if (hang_control_ > 0) {
                    --hang_control_;
                    pending_.push_back(urb);
                } else {
                    AnswerControlLocked(*urb);
                    done_.push_back(urb);
                }
            } else {
                // Stays here until a reap fills it or something else ends it.
                pending_.push_back(urb);
            }
            return complete(0, 0);
        }
        case USBDEVFS_DISCARDURB: {
            // The client names a URB by the address of its struct, which is compared with the
            // address the URB was resolved from.
            const gulong address = ArgValue(arg);
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if ((*it)->urb->client_addr != address) continue;
                (*it)->Fields()->status = -ENOENT;
                (*it)->Fields()->actual_length = 0;
                // Stored in done_ before the erase invalidates the iterator. The discarded URB
                // still has to be reaped.
                done_.push_back(*it);
                pending_.erase(it);
                return complete(0, 0);
            }
            // Also the answer for a URB that has already ended: it keeps its result and is reaped
            // as usual.
            return complete(-1, EINVAL);
        }
        default:
            return complete(-1, ENOTTY);
    }
}

}  // namespace korvel::testing
