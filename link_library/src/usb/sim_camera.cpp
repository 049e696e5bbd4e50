// The simulated bus and the camera's answer to every vendor request.
#include "usb/sim_camera.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "zq880_protocol.h"

namespace korvel::sim {

namespace {

using namespace protocol;  // the requests the camera answers

constexpr uint8_t kFirmwareHigh = 0x02;
constexpr uint8_t kFirmwareLow = 0x15;
// Spans the whole 16-bit wIndex, so a start address is in range by itself; a transfer that runs
// past the last cell goes on at cell 0.
constexpr size_t kEepromSize = 0x10000;

}  // namespace

// Makes a register space on first use, filled with zeros: 0x10000 bytes, or 0x20000 where each of
// the 65536 registers takes two. A space that comes from here is never empty, which the callers
// rely on when they take an index modulo its size.
std::vector<uint8_t>& CameraMemory::Device(uint8_t device) {
    auto& space = devices[device];
    if (space.empty()) space.assign(HasWideRegisters(device) ? 0x20000 : 0x10000, 0);
    return space;
}

// Turns a register number into a byte position: register 0x10 starts at byte 0x10 on a plain
// device and at byte 0x20 on a wide one.
size_t CameraMemory::Offset(uint8_t device, uint16_t address) {
    return HasWideRegisters(device) ? size_t{address} * 2 : address;
}

Bus& Bus::Instance() {
    static Bus* bus = new Bus;  // never destroyed: the library's threads may outlive statics
    return *bus;
}

// Needs no lock: the bus is built inside Instance, before a thread can hold a reference to it.
Bus::Bus() {
    ResetLocked();
}

// The public methods take mutex_ themselves and the ones ending in Locked expect it to be held.
// The mutex is not recursive, so a Locked method must not call a public one.
void Bus::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
}

// The generation counter is deliberately not part of the reset: the new camera port gets a number
// no earlier port had, so a handle opened before the reset fails afterwards instead of matching
// the new port 0.
void Bus::ResetLocked() {
    ports_.assign(1, Port{DeviceKind::kCamera});
    ports_[0].generation = NextGenerationLocked();
    fail_next_ = 0;
    short_next_ = 0;
    timing_ = Timing{};
    log_.clear();
    log_data_bytes_ = 0;
    pipe_resets_ = port_resets_ = port_cycles_ = requests_while_closed_ = 0;
    memory_ = CameraMemory{};  // factory state, EEPROMs included
    saved_ = CameraMemory{};
    has_saved_ = false;
    stalled_ = false;
    short_frames_ = false;
    stream_rate_ = kUsbBulkRate;
    scenario_.Stop();
    scenario_unplugged_ = false;
    trigger_presses_ = 0;
    // Comes after the memories are cleared; earlier, the assignments above would wipe what it sets
    // up.
    PowerOnLocked();
}

// Brings the ports up to the present moment. A port cycle ends when a caller next looks, not by a
// timer: with 400 ms off the bus, a look after 390 ms still finds the port absent, and one after
// 400 ms or more brings it back under a new generation.
void Bus::UpdatePortsLocked() {
    const auto now = Clock::now();
    for (auto& port : ports_) {
        if (port.cycling && now >= port.back_at) {
            port.cycling = false;
            port.present = true;
            port.generation = NextGenerationLocked();
        }
    }
    UpdateScenarioLocked(now);
}

void Bus::UpdateScenarioLocked(Clock::time_point now) {
    const bool unplugged = scenario_.Unplugged(now);
    // Acts on a change only. While the scenario's state stays the same, a plug or unplug made by
    // hand through Unplug or Replug is left alone.
    if (unplugged != scenario_unplugged_) {
        scenario_unplugged_ = unplugged;
        for (auto& port : ports_) {
            if (port.kind != DeviceKind::kCamera) continue;
            if (unplugged) {
                port.present = false;
                // Ends a port cycle under way too, or UpdatePortsLocked would bring the camera
                // back at back_at in the middle of the scenario's unplug.
                port.cycling = false;
            } else if (!port.present) {
                port.present = true;
                port.generation = NextGenerationLocked();
                // Coming back from an unplug is a power-on, unlike the end of a port cycle, which
                // leaves the camera's memory as it was.
                PowerOnLocked();
            }
        }
    }
    // Presses missed while nobody looked count as one: the trigger input is a level the camera
    // samples, not a queue.
    const uint64_t presses = scenario_.TriggerPresses(now);
    // The runner gives a running total. With 2 presses acted on and a total of 5, the camera
    // freezes once and 5 is remembered. Presses that fall while the camera is off the bus or
    // already frozen are used up the same way and have no later effect.
    if (presses > trigger_presses_) {
        trigger_presses_ = presses;
        const bool camera_present = std::any_of(ports_.begin(), ports_.end(), [](const Port& p) {
            return p.kind == DeviceKind::kCamera && p.present;
        });
        if (camera_present && !memory_.freeze) SetFreezeLocked(true);
    }
}

void Bus::SetScenario(const Scenario& scenario) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    std::erase_if(ports_, [](const Port& p) { return p.from_scenario; });
    // Goes through the list backwards because each insertion is at the front: for devices A, B it
    // inserts B, then A, and the bus reads A, B, camera.
    for (auto kind = scenario.front.rbegin(); kind != scenario.front.rend(); ++kind) {
        Port port{*kind};
        port.generation = NextGenerationLocked();
        port.from_scenario = true;
        ports_.insert(ports_.begin(), port);
    }
    // Whatever the last scenario left unplugged comes back before the new one starts.
    scenario_.Stop();
    UpdateScenarioLocked(now);
    scenario_.Start(scenario, now);
    // The new scenario counts its presses afresh. With the old total kept, say 5, its first five
    // presses would go unnoticed.
    trigger_presses_ = 0;
    // Uses the same moment as the start, so whatever is due at time zero is in force before the
    // lock is released.
    UpdateScenarioLocked(now);
}

// The generation can stay: Alive and ControlTransfer also ask for presence, and the port gets a
// new number when it returns.
void Bus::Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& port : ports_) {
        if (port.kind == DeviceKind::kCamera) {
            port.present = false;
            port.cycling = false;
        }
    }
}

// A camera that is already present is left untouched, so a repeated call neither powers it on
// again nor invalidates open handles.
void Bus::Replug() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& port : ports_) {
        if (port.kind == DeviceKind::kCamera && !port.present) {
            port.present = true;
            port.cycling = false;
            port.generation = NextGenerationLocked();
            PowerOnLocked();
        }
    }
}

// An id is an index into ports_, so the insertion moves every existing device up by one. A handle
// opened earlier then finds another generation at its id and fails as if its device had been
// unplugged.
void Bus::AddDevice(DeviceKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    Port port{kind};
    port.generation = NextGenerationLocked();
    ports_.insert(ports_.begin(), port);
}

// Replaces the remaining count rather than adding to it; 0 ends the fault.
void Bus::FailNextControlTransfers(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_next_ = count;
}

void Bus::ShortenNextInReplies(int count, uint16_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_next_ = count;
    short_bytes_ = bytes;
}

void Bus::SetTiming(const Timing& timing) {
    std::lock_guard<std::mutex> lock(mutex_);
    timing_ = timing;
}

Timing Bus::GetTiming() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timing_;
}

std::vector<LoggedRequest> Bus::Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

void Bus::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    log_data_bytes_ = 0;
}

void Bus::AppendLogLocked(LoggedRequest entry) {
    // The size has to be taken before the move, which hands the data over to the log.
    log_data_bytes_ += entry.data.size();
    log_.push_back(std::move(entry));
    // Drops the oldest entries until both limits hold, but never the one just added. With data
    // stages of 65535 bytes, 64 requests make 4194240 bytes and fit into the 4194304; the 65th
    // pushes out the first.
    while (log_.size() > kLogCapacity || (log_data_bytes_ > kLogDataCapacity && log_.size() > 1)) {
        log_data_bytes_ -= log_.front().data.size();
        log_.pop_front();
    }
}

int Bus::ControlPipeResets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pipe_resets_;
}

int Bus::PortResets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_resets_;
}

int Bus::PortCycles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_cycles_;
}

// Stores the byte without OnRegisterWriteLocked, so the camera does not react as it would to a
// write request. On a wide device, register 0x10 with `byte` 1 is byte 0x21 of the space.
void Bus::PokeRegister(uint8_t device, uint16_t address, uint8_t value, size_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& space = memory_.Device(device);
    space[(CameraMemory::Offset(device, address) + byte) % space.size()] = value;
}

uint8_t Bus::PeekRegister(uint8_t device, uint16_t address, size_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    UpdateCameraLocked();
    const auto& space = memory_.Device(device);
    return space[(CameraMemory::Offset(device, address) + byte) % space.size()];
}

// Settings and version are read under one lock, so they belong to the same apply.
PictureSettings Bus::AppliedPicture(uint64_t* version) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version != nullptr) *version = applied_version_;
    return applied_;
}

int Bus::DeviceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    UpdatePortsLocked();
    return static_cast<int>(
        std::count_if(ports_.begin(), ports_.end(), [](const Port& p) { return p.present; }));
}

// Here n counts present devices only, while the returned id counts all ports: with the middle one
// of three ports absent, n = 1 gives id 2. When nothing is found, `generation` is not written.
int Bus::DeviceAt(int n, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    UpdatePortsLocked();
    int seen = 0;
    for (size_t id = 0; id < ports_.size(); ++id) {
        if (!ports_[id].present) continue;
        if (seen++ == n) {
            *generation = ports_[id].generation;
            return static_cast<int>(id);
        }
    }
    return -1;
}

// Throws std::out_of_range for an id that is no port, -1 included, where the other methods taking
// an id return quietly.
DeviceKind Bus::KindOf(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_.at(static_cast<size_t>(id)).kind;
}

bool Bus::Alive(int id, uint64_t generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    UpdatePortsLocked();
    if (id < 0 || static_cast<size_t>(id) >= ports_.size()) return false;
    const Port& port = ports_[static_cast<size_t>(id)];
    return port.present && port.generation == generation;
}

int Bus::RequestsWhileClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_while_closed_;
}

void Bus::NoteRequestWhileClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_while_closed_;
}

void Bus::NoteControlPipeReset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pipe_resets_;
}

void Bus::PortReset(int id, uint64_t generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    UpdatePortsLocked();
    if (id < 0 || static_cast<size_t>(id) >= ports_.size()) return;
    if (ports_[static_cast<size_t>(id)].generation != generation) return;
    ++port_resets_;
}

// Works for any kind of device. Open handles fail at once because the port is absent, and keep
// failing after its return because the generation is new. The return time is fixed here, so a
// later SetTiming does not move it.
void Bus::PortCycle(int id, uint64_t generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    UpdatePortsLocked();
    if (id < 0 || static_cast<size_t>(id) >= ports_.size()) return;
    Port& port = ports_[static_cast<size_t>(id)];
    if (!port.present || port.generation != generation) return;
    ++port_cycles_;
    // A logical unplug: the camera stays powered and keeps its settings.
    port.present = false;
    port.cycling = true;
    port.back_at = Clock::now() + timing_.port_cycle_off;
}

bool Bus::IdentifyLocked(const Port& port, uint8_t* data, uint16_t length) {
    IdentReply reply{};
    reply[kIdentValidity] = port.kind == DeviceKind::kInvalidReply ? 2 : kIdentValid;
    reply[kIdentFirmwareHigh] = kFirmwareHigh;
    reply[kIdentFirmwareLow] = kFirmwareLow;
    const char* tag = port.kind == DeviceKind::kForeignTag ? "ACM" : kMakerTag;
    std::memcpy(reply.data() + kIdentMakerTag, tag, 3);
    // Copies no more than was asked for; where more was asked, the rest stays at the zeros of
    // ControlTransfer's scratch buffer.
    std::memcpy(data, reply.data(), std::min<size_t>(length, reply.size()));
    return true;
}

bool Bus::ControlTransfer(int id, uint64_t generation, const usb::SetupPacket& setup,
                          uint8_t* data) {
    // A slow camera keeps the request waiting, not the bus: the stream goes on meanwhile.
    Ms delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = scenario_.NextControlDelay();
    }
    // Sleeps with the lock released. Whether the device is attached is decided only afterwards, so
    // a camera unplugged during the delay fails this request.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    std::lock_guard<std::mutex> lock(mutex_);
    UpdatePortsLocked();
    LoggedRequest entry{
        setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength, {}, false};
    // Copied before the outcome is known, so the log shows the bytes of a failed write too.
    if (!setup.IsIn() && setup.wLength > 0) entry.data.assign(data, data + setup.wLength);

    // Has to be the first test below: the port is looked up by id only once this holds. The
    // scenario is asked last, so a request that fails for another reason does not count in its
    // share.
    const bool attached = id >= 0 && static_cast<size_t>(id) < ports_.size() &&
                          ports_[static_cast<size_t>(id)].present &&
                          ports_[static_cast<size_t>(id)].generation == generation;
    // The silent device and the scenario's share fail like a request the device stalls.
    if (!attached || fail_next_ > 0 ||
        ports_[static_cast<size_t>(id)].kind == DeviceKind::kSilent ||
        scenario_.NextControlFails()) {
        // Only requests to an attached device use up the count: after FailNextControlTransfers(2),
        // two of them fail and the third goes through.
        if (attached && fail_next_ > 0) --fail_next_;
        AppendLogLocked(std::move(entry));
        return false;
    }

    // IN replies are built in a scratch buffer, so a shortened reply leaves the rest of the
    // caller's buffer untouched.
    std::vector<uint8_t> reply(setup.IsIn() ? setup.wLength : 0);
    uint8_t* target = setup.IsIn() ? reply.data() : data;
    const Port& port = ports_[static_cast<size_t>(id)];
    bool ok;
    if (setup.bRequest == kRequestIdentify && setup.IsIn()) {
        ok = IdentifyLocked(port, target, setup.wLength);
    } else if (port.kind != DeviceKind::kCamera) {
        ok = false;  // other devices answer nothing but identification
    } else {
        ok = CameraRequestLocked(setup, target);
    }
    if (ok && setup.IsIn()) {
        size_t delivered = setup.wLength;
        // Only a successful IN request uses up a shortened reply. With 64 bytes asked for and a
        // limit of 10, the caller and the log get 10 bytes and the request still counts as
        // successful.
        if (short_next_ > 0) {
            --short_next_;
            delivered = std::min<size_t>(delivered, short_bytes_);
        }
        if (delivered > 0) std::memcpy(data, reply.data(), delivered);
        entry.data.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(delivered));
    }
    entry.ok = ok;
    AppendLogLocked(std::move(entry));
    return ok;
}

// Answers one request from the camera's memory; false stands for a stall. The two updates come
// first so that the reply reflects what has become due since the last request.
bool Bus::CameraRequestLocked(const usb::SetupPacket& setup, uint8_t* data) {
    UpdateCameraLocked();
    UpdateStillsLocked();
    const bool in = setup.IsIn();
    const uint16_t n = setup.wLength;
    switch (setup.bRequest) {
        case kRequestDevStatus:
            if (!in) return false;
            std::memcpy(data, memory_.dev_status.data(),
                        std::min<size_t>(n, memory_.dev_status.size()));
            return true;
        case kRequestSettingWrite: {
            // The length is tested before data[1] is read, so a short data stage is refused
            // without being looked into.
            if (in || n < kSettingWriteLength || data[1] > kSizeCodeMax) return false;
            if (setup.wIndex == kSettingStreamFormat) {
                memory_.stream_size_code = data[1];
            } else if (setup.wIndex == kSettingFreeze) {
                // Checked before anything is stored, so a refused freeze request leaves the size
                // code as it was.
                if (data[2] > 1) return false;
                memory_.stream_size_code = data[1];
                SetFreezeLocked(data[2] != 0);
            } else {
                return false;
            }
            return true;
        }
        case kRequestI2CRead:
        case kRequestI2CWrite: {
            if (in != (setup.bRequest == kRequestI2CRead)) return false;
            const uint8_t slave = setup.wIndex & 0x7F;
            auto& memory = memory_.i2c[slave];
            uint8_t& pointer = memory_.i2c_pointer[slave];
            uint16_t i = 0;
            if (!in && n > 0) pointer = data[i++];  // the first byte written selects a register
            // The pointer is one byte, wraps from 0xFF to 0 and is kept between requests. Writing
            // FE 01 02 03 (hex) fills cells 0xFE, 0xFF and 0x00 and leaves the pointer at 1, where
            // the next read begins.
            for (; i < n; ++i, ++pointer) {
                if (in)
                    data[i] = memory[pointer];
                else
                    memory[pointer] = data[i];
            }
            return true;
        }
        case kRequestEEPROMRead:
        case kRequestEEPROMWrite: {
            if (in != (setup.bRequest == kRequestEEPROMRead) || setup.wValue > 1) return false;
            auto& eeprom = memory_.eeproms[setup.wValue == kEeprom1 ? 0 : 1];
            // An EEPROM nobody has touched reads as 0xFF, unlike the register spaces, which start
            // at zero.
            if (eeprom.empty()) eeprom.assign(kEepromSize, 0xFF);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t& cell = eeprom[(setup.wIndex + i) % kEepromSize];
                if (in)
                    data[i] = cell;
                else
                    cell = data[i];
            }
            return true;
        }
        case kRequestDeviceRead:
        case kRequestDeviceWrite: {
            if (in != (setup.bRequest == kRequestDeviceRead)) return false;
            // Only the low byte of wValue selects the device: 0x0105 reaches device 5.
            const auto device = static_cast<uint8_t>(setup.wValue);
            auto& space = memory_.Device(device);
            // The length counts bytes, not registers: 4 bytes from register 0x10 of a wide device
            // are bytes 0x20 to 0x23, that is registers 0x10 and 0x11.
            const size_t start = CameraMemory::Offset(device, setup.wIndex);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t& cell = space[(start + i) % space.size()];
                if (in)
                    data[i] = cell;
                else
                    cell = data[i];
            }
            // Runs after the loop, so the reaction finds all the new bytes in place. It gets the
            // register number, not the byte offset.
            if (!in) OnRegisterWriteLocked(device, setup.wIndex, n);
            return true;
        }
        default:
            return false;  // the camera stalls requests it does not know
    }
}

}  // namespace korvel::sim
