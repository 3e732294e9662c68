#pragma once
// One initialised power-line modem.

#include <string>

namespace init {

struct QcaDevice {
    // Name of the plug the modem serves.
    std::string plug;
    // The MAC address held in the plug's record.
    std::string address;
    // Linux network interface of the modem.
    std::string interface;

    bool operator==(const QcaDevice&) const = default;
};

}  // namespace init
