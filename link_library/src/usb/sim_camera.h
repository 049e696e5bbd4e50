// The simulated ZQ880: a model of the camera on a simulated USB bus, and its control interface.
//
// The library talks to it only through the USB transport, exactly as to a real camera; tests
// and tools reach the bus through this header to plug and unplug devices, inject faults, change
// timings and read the log of every request the camera received.
//
// The bus lives for the whole process, so the camera keeps its saved settings across
// Korvel_Term and Korvel_Init, as a real camera keeps them across a program's runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "usb/sim_scenario.h"
#include "usb/transport.h"
#include "zq880_protocol.h"

namespace korvel::sim {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// One vendor request as the camera saw it: the setup fields and the data stage (the bytes
// written for an OUT request, the bytes returned for an IN request).
struct LoggedRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    std::vector<uint8_t> data;
    bool ok = true;
};

// The request log keeps the newest requests only: the simulated camera is the product's default
// camera and runs for days, so the log must not grow with every request. A test reads far fewer.
inline constexpr size_t kLogCapacity = 4096;          // requests
inline constexpr size_t kLogDataCapacity = 1u << 22;  // bytes of data stages

// How long the camera takes for what it does over time. Tests shorten them.
// USB 2.0 bulk bandwidth as the camera reaches it, in bytes per second.
inline constexpr uint64_t kUsbBulkRate = 40'000'000;

struct Timing {
    Ms one_push_awb{1000};
    Ms save{1500};
    Ms port_cycle_off{400};  // time off the bus during a port cycle
    Ms still_unit{100};      // stills are ready after count x timer x this
};

// The identifiers of the kOtherIds device below.
inline constexpr uint16_t kOtherVendorId = 0x1234;
inline constexpr uint16_t kOtherProductId = 0x5678;

// What plugs into a port of the simulated bus.
enum class DeviceKind {
    kCamera,        // the ZQ880
    kForeignTag,    // same USB identifiers, another maker's tag
    kInvalidReply,  // same USB identifiers, identification validity byte 2
    kOtherIds,      // another product altogether
    kSilent,        // same USB identifiers, answers no request at all
};

// How the applied image processor settings change the picture the camera streams. The camera
// computes it when the library sends the apply request, never per frame; neutral is 1 / false.
struct PictureSettings {
    float brightness = 1.0f;  // gain and AE target
    float red = 1.0f;         // white balance: red and blue channel factors
    float blue = 1.0f;
    float saturation = 1.0f;  // colour density
    float contrast = 1.0f;    // auto contrast
    bool mirror_horizontal = false;
    bool mirror_vertical = false;

    bool operator==(const PictureSettings&) const = default;
};

using protocol::HasWideRegisters;

// The camera's register spaces and memories. All access under the bus lock.
struct CameraMemory {
    // Devices 0 to 255, 65536 registers each, made when first touched. A request of n bytes
    // at register a moves the n bytes from Offset(device, a) on: two-byte registers are kept
    // in the order the bytes travel, at twice their address.
    std::array<std::vector<uint8_t>, 256> devices;
    std::array<std::vector<uint8_t>, 2> eeproms;      // [0] EEPROM 1, [1] EEPROM 2
    std::array<std::array<uint8_t, 256>, 128> i2c{};  // slave memories
    std::array<uint8_t, 128> i2c_pointer{};           // each slave's register pointer
    std::array<uint8_t, protocol::kDevStatusLength> dev_status{};
    uint8_t stream_size_code = 3;
    uint8_t freeze = 0;

    std::vector<uint8_t>& Device(uint8_t device);
    static size_t Offset(uint8_t device, uint16_t address);
};

class Bus {
  public:
    static Bus& Instance();

    // Back to power-on: one camera plugged in, no other device, no faults, default timings,
    // an empty log and factory settings (nothing saved).
    void Reset();

    // ---- Plugging ----
    void Unplug();  // the camera leaves the bus (unsaved settings are lost)
    void Replug();  // the camera comes back, powered on with its saved settings
    // Adds a device in front of the camera, so the probe meets it first.
    void AddDevice(DeviceKind kind);

    // ---- Faults ----
    void FailNextControlTransfers(int count);
    // The next `count` IN requests deliver only `bytes` bytes of their reply.
    void ShortenNextInReplies(int count, uint16_t bytes);

    // ---- Scenarios ----
    // Plays `scenario` from now on (its times count from this call), in place of the one
    // before: its devices in front of the camera replace the previous scenario's, and a camera
    // that scenario had unplugged comes back. An empty scenario is the plain camera. The
    // controls above act beside a scenario.
    void SetScenario(const Scenario& scenario);

    // ---- The stream ----
    void SetStall(bool stalled);             // the camera stops sending but stays attached
    void SetShortFrames(bool short_frames);  // frames end early, a short packet too soon
    // Bytes per second the frames cross the bus with; 0 sends them as fast as possible.
    void SetStreamRate(uint64_t bytes_per_second);

    // ---- Timings ----
    void SetTiming(const Timing& timing);
    Timing GetTiming();

    // ---- Observation ----
    // The newest requests, oldest first: at most kLogCapacity of them, and fewer when their data
    // stages together pass kLogDataCapacity bytes.
    std::vector<LoggedRequest> Log();
    void ClearLog();
    int ControlPipeResets();
    int PortResets();
    int PortCycles();
    // Requests, port resets and port cycles the library sent through a transport with no
    // device open: always a fault (on a real transport the handle may already be freed).
    int RequestsWhileClosed();

    // Direct access to the camera's memory for tests (bypasses USB, not logged): byte `byte`
    // of what a read request at that register would return.
    void PokeRegister(uint8_t device, uint16_t address, uint8_t value, size_t byte = 0);
    uint8_t PeekRegister(uint8_t device, uint16_t address, size_t byte = 0);
    // The picture settings in force since the last apply request, and a number that changes
    // with every apply, so the frame generator re-renders its pattern only then.
    PictureSettings AppliedPicture(uint64_t* version = nullptr);

    // ---- Used by the simulated transport ----
    int DeviceCount();
    // Identity of the n-th device present (-1 when there is none) and its generation: a
    // device that leaves the bus and comes back is a new generation, and handles to the old
    // one fail like handles to an unplugged device.
    int DeviceAt(int n, uint64_t* generation);
    DeviceKind KindOf(int id);
    bool Alive(int id, uint64_t generation);
    bool ControlTransfer(int id, uint64_t generation, const usb::SetupPacket& setup, uint8_t* data);
    void NoteControlPipeReset();
    void NoteRequestWhileClosed();
    void PortReset(int id, uint64_t generation);
    void PortCycle(int id, uint64_t generation);

  private:
    Bus();
    struct Port {
        DeviceKind kind;
        bool present = true;
        uint64_t generation = 1;
        Clock::time_point back_at{};  // while cycling: when it enumerates again
        bool cycling = false;
        bool from_scenario = false;  // put in front of the camera by the scenario
    };

    void ResetLocked();
    void UpdatePortsLocked();
    // The scenario's unplugs and trigger presses that are due (sim_camera.cpp).
    void UpdateScenarioLocked(Clock::time_point now);
    // How long a frame of `frame_bytes` takes to cross the bus (sim_stream.cpp).
    std::chrono::nanoseconds FrameTimeLocked(uint32_t frame_bytes) const;
    uint64_t NextGenerationLocked() { return ++generation_counter_; }
    bool IdentifyLocked(const Port& port, uint8_t* data, uint16_t length);
    bool CameraRequestLocked(const usb::SetupPacket& setup, uint8_t* data);
    void AppendLogLocked(LoggedRequest entry);
    // The camera's behaviour over time and on register writes (sim_settings.cpp).
    void PowerOnLocked();
    void UpdateCameraLocked();
    void OnRegisterWriteLocked(uint8_t device, uint16_t address, uint16_t length);
    // Freeze and stills, and what the stream shows (sim_stream.cpp).
    void SetFreezeLocked(bool freeze);
    void UpdateStillsLocked();
    friend class BulkStream;

    std::mutex mutex_;
    std::vector<Port> ports_;
    uint64_t generation_counter_ = 1;
    int fail_next_ = 0;
    int short_next_ = 0;
    uint16_t short_bytes_ = 0;
    Timing timing_;
    std::deque<LoggedRequest> log_;
    size_t log_data_bytes_ = 0;
    int pipe_resets_ = 0;
    int port_resets_ = 0;
    int port_cycles_ = 0;
    int requests_while_closed_ = 0;

    CameraMemory memory_;  // the camera's live settings
    CameraMemory saved_;   // what the camera keeps over power-off
    bool has_saved_ = false;
    Clock::time_point awb_done_{};
    bool awb_running_ = false;
    Clock::time_point save_done_{};
    bool save_running_ = false;
    PictureSettings applied_;
    uint64_t applied_version_ = 0;

    // The scenario being played.
    ScenarioRunner scenario_;
    bool scenario_unplugged_ = false;  // the camera is off the bus because of the scenario
    uint64_t trigger_presses_ = 0;     // presses of the scenario already acted on

    // The stream (sim_stream.cpp).
    bool stalled_ = false;
    bool short_frames_ = false;
    uint64_t stream_rate_ = kUsbBulkRate;
    uint32_t camera_frame_ = 0;  // frames the camera has sent since power-on
    Clock::time_point freeze_started_{};
    uint32_t freeze_frame_ = 0;  // the camera frame at which the stills were taken
};

}  // namespace korvel::sim
