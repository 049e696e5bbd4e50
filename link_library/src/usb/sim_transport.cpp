// The transport over the simulated bus: what the library sees of the simulated ZQ880.
#include <atomic>

#include "usb/sim_camera.h"
#include "usb/sim_stream.h"
#include "usb/transport.h"
#include "zq880_protocol.h"

namespace korvel::usb {

namespace {

class SimulatedTransport final : public Transport {
  public:
    SimulatedTransport() : bus_(sim::Bus::Instance()) {}
    ~SimulatedTransport() override { Close(); }

    int DeviceCount() override { return bus_.DeviceCount(); }

    bool Open(int n) override {
        Close();
        uint64_t generation = 0;
        const int id = bus_.DeviceAt(n, &generation);
        if (id < 0) return false;  // the simulated bus has only absent devices, never busy ones
        generation_.store(generation);
        id_.store(id);
        return true;
    }

    void Close() override { id_.store(-1); }
    OpenFailure LastOpenFailure() override {
        return id_.load() < 0 ? OpenFailure::kNoDevice : OpenFailure::kNone;
    }

    uint16_t VendorId() override {
        const int id = id_.load();
        if (id < 0) return 0;
        return bus_.KindOf(id) == sim::DeviceKind::kOtherIds ? sim::kOtherVendorId
                                                             : protocol::kVendorId;
    }
    uint16_t ProductId() override {
        const int id = id_.load();
        if (id < 0) return 0;
        return bus_.KindOf(id) == sim::DeviceKind::kOtherIds ? sim::kOtherProductId
                                                             : protocol::kProductId;
    }
    uint32_t DriverVersion() override { return id_.load() < 0 ? 0 : kSimDriverVersion; }

    bool ControlTransfer(const SetupPacket& setup, uint8_t* data) override {
        const int id = id_.load();
        if (id < 0) {
            bus_.NoteRequestWhileClosed();
            return false;
        }
        return bus_.ControlTransfer(id, generation_.load(), setup, data);
    }
    void ResetControlPipe() override {
        if (id_.load() < 0) bus_.NoteRequestWhileClosed();
        bus_.NoteControlPipeReset();
    }

    bool HasDataEndpoint() override { return id_.load() >= 0; }
    void ResetDataPipe() override {}
    void SetTransferSize(uint32_t) override {}

    bool BeginBulkIn(uint8_t* buffer, uint32_t length) override {
        return stream_.Begin(id_.load(), generation_.load(), buffer, length);
    }
    bool WaitBulkIn(uint32_t timeout_ms) override { return stream_.Wait(timeout_ms); }
    // The simulated endpoint never halts; a camera that left the bus ends the transfer with no
    // data, which the consumer tells by its size.
    BulkEnd BulkInEnd() override { return BulkEnd::kCompleted; }
    uint32_t FinishBulkIn() override { return stream_.Finish(); }
    void CancelBulkIn() override { stream_.Cancel(); }

    // On a real transport a reset or cycle of a closed handle touches freed memory: note it.
    void PortReset() override {
        const int id = id_.load();
        if (id < 0) return bus_.NoteRequestWhileClosed();
        bus_.PortReset(id, generation_.load());
    }
    void PortCycle() override {
        const int id = id_.load();
        if (id < 0) return bus_.NoteRequestWhileClosed();
        bus_.PortCycle(id, generation_.load());
    }

  private:
    static constexpr uint32_t kSimDriverVersion = 0x00010000;
    sim::Bus& bus_;
    sim::BulkStream stream_{bus_};
    std::atomic<int> id_{-1};
    std::atomic<uint64_t> generation_{0};
};

}  // namespace

std::unique_ptr<Transport> CreateSimulatedTransport() {
    return std::make_unique<SimulatedTransport>();
}

}  // namespace korvel::usb
