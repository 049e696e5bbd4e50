/*
 * Picks the transport behind the library from the KORVEL_SIMULATE environment variable: unset,
 * empty or exactly "0" gives libusb, and any other value is loaded as a simulation scenario.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "usb/sim_camera.h"
#include "usb/sim_scenario.h"
#include "usb/transport.h"

namespace korvel::usb {

TransportChoice CreateTransport() {
    const char* simulate = std::getenv("KORVEL_SIMULATE");
    if (simulate != nullptr && simulate[0] != '\0' && std::strcmp(simulate, "0") != 0) {
        std::string error;
        const auto scenario = sim::LoadScenario(simulate, &error);
        if (!scenario) {
            // A scenario that does not load yields no transport instead of falling back to libusb.
            std::fprintf(stderr, "KORVEL_SIMULATE: %s\n", error.c_str());
            return {nullptr, true};
        }
        KORVEL_LOG(1, "the simulated camera (KORVEL_SIMULATE=%s)", simulate);
        sim::Bus::Instance().SetScenario(*scenario);
        return {CreateSimulatedTransport(), false};
    }
    return {CreateLibusbTransport(), false};
}

}  // namespace korvel::usb
