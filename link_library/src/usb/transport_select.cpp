#include <cstdlib>
#include <cstring>

#include "usb/transport.h"

namespace korvel::usb {

std::unique_ptr<Transport> CreateTransport() {
    const char* simulate = std::getenv("KORVEL_SIMULATE");
    if (simulate != nullptr && simulate[0] != '\0' && std::strcmp(simulate, "0") != 0) {
        return CreateSimulatedTransport();
    }
    return CreateLibusbTransport();
}

}  // namespace korvel::usb
