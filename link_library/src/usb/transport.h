// The library's only door to the camera: a small USB transport with a written contract.
//
// The library's logic (connection, vendor requests, streaming, watchdog) uses nothing else, so
// the libusb implementation and the simulated ZQ880 are interchangeable behind it.
//
// Threads: one transport object is shared by caller threads (control transfers, serialised by
// the library's request lock), the monitor thread (DeviceCount, Open, Close), the transfer thread
// (the data endpoint) and the watchdog (PortCycle). An implementation must allow DeviceCount at
// any time, a control transfer beside a bulk transfer, and PortReset and PortCycle beside both;
// the library never closes it while any of these runs on the open device, nor calls the last
// two without an open device (it guarantees that through its in-flight count).
#pragma once

#include <cstdint>
#include <memory>

namespace korvel::usb {

// The longest a control transfer may take: a camera that never answers must not hold the request
// lock, and with it every other request and Korvel_Term, for ever.
inline constexpr uint32_t kControlTimeoutMs = 2000;

// Why the last Open(n) returned false.
enum class OpenFailure {
    kNone,           // the last Open succeeded
    kNoDevice,       // there is no device n: the probe has seen them all
    kNotAccessible,  // device n is present but cannot be used (busy in another program, no
                     // permission, its interface taken); the probe goes on with n + 1
};

// How the last bulk IN transfer ended.
enum class BulkEnd {
    kCompleted,  // whole or short: a frame, FinishBulkIn gives its bytes
    kHalted,     // the endpoint stalled: the halt must be cleared (ResetDataPipe) before the next
    kFailed,     // any other error (the device left, a protocol error): no frame
};

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

class Transport {
  public:
    virtual ~Transport() = default;

    // Number of devices of the driver class present now; 0 when none. Never blocks for long.
    virtual int DeviceCount() = 0;

    // Opens device n (0, 1, 2, ... in a stable order) with its control and first data endpoint,
    // selecting the device's configuration when it has none. False when there is no device n
    // or it cannot be opened; LastOpenFailure then tells which. Any device already open is
    // closed first. Monitor thread only.
    virtual bool Open(int n) = 0;
    virtual OpenFailure LastOpenFailure() = 0;
    // Releases the open device; harmless when none is open.
    virtual void Close() = 0;

    // Descriptor fields and driver version of the open device (0 when none is open).
    virtual uint16_t VendorId() = 0;
    virtual uint16_t ProductId() = 0;
    virtual uint32_t DriverVersion() = 0;

    // One synchronous control transfer of setup.wLength bytes out of / into data, given up
    // after kControlTimeoutMs (a time-out is a failure). True when it completed without error;
    // the count of bytes moved is not reported, and a short IN reply leaves the rest of data
    // as it was.
    virtual bool ControlTransfer(const SetupPacket& setup, uint8_t* data) = 0;
    // Why the last control transfer failed, for the diagnostic log ("failed" where the transport
    // cannot tell more). Read under the request lock right after the failure.
    virtual const char* LastControlError() { return "failed"; }
    // Clears a halt on the control pipe after a failed request; outcome not reported.
    virtual void ResetControlPipe() = 0;

    // The first data endpoint (the bulk IN endpoint of the frames); false when the open device
    // has none.
    virtual bool HasDataEndpoint() = 0;
    // Clears the data pipe before a stream; outcome not reported.
    virtual void ResetDataPipe() = 0;
    // Size of the pieces the USB layer moves a bulk transfer in; outcome not reported.
    virtual void SetTransferSize(uint32_t bytes) = 0;

    // One bulk IN transfer at a time, owned by the transfer thread:
    // BeginBulkIn starts reading up to `length` bytes into `buffer` (false if it could not be
    // started); WaitBulkIn waits at most timeout_ms and is true once the transfer has ended
    // (completed, short or failed); BulkInEnd tells how, FinishBulkIn gives the bytes
    // delivered. CancelBulkIn cancels a transfer still pending and returns only once it can no
    // longer touch the buffer. A transfer longer than the transfer size is moved in pieces of
    // that size, one after the other; a short piece ends it.
    virtual bool BeginBulkIn(uint8_t* buffer, uint32_t length) = 0;
    virtual bool WaitBulkIn(uint32_t timeout_ms) = 0;
    virtual BulkEnd BulkInEnd() = 0;
    virtual uint32_t FinishBulkIn() = 0;
    virtual void CancelBulkIn() = 0;

    // Port reset: the device is reset and keeps its address; outcome not reported.
    virtual void PortReset() = 0;
    // Port cycle: the camera drops off the bus and is enumerated again; outcome not reported.
    // DeviceCount reports no device from then until the open device is closed, so the monitor
    // sees the camera go, closes it and probes it anew, whether or not the USB layer showed the
    // camera leave.
    virtual void PortCycle() = 0;
};

// The transport chosen at Korvel_Init: the simulated camera when KORVEL_SIMULATE is set to a
// non-empty value other than "0", libusb otherwise; null when neither can be created.
// KORVEL_SIMULATE's scenario is read and parsed here, once: one that cannot be read refuses the
// start (`refused`, its fault on standard error as "KORVEL_SIMULATE: <fault>") rather than
// starting a library whose camera is another than the one asked for, or never comes.
struct TransportChoice {
    std::unique_ptr<Transport> transport;
    bool refused = false;
};
TransportChoice CreateTransport();

std::unique_ptr<Transport> CreateLibusbTransport();
std::unique_ptr<Transport> CreateSimulatedTransport();

}  // namespace korvel::usb

namespace korvel {

// What the last device probe found: for the library's own use and for tools that list cameras.
enum class CameraPresence {
    kAbsent,         // no device of the camera's class answered as the camera
    kNotAccessible,  // a device of the class is present but could not be opened (busy or no
                     // permission), and no camera was opened
    kOpen,           // the camera is open and identified
};
CameraPresence LastProbePresence();  // the device probe's (monitor.cpp); any thread

}  // namespace korvel
