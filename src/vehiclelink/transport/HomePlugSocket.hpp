#pragma once
// The raw HomePlug Green PHY socket of a plug's vehicle link (SLAC and modem management frames).

#include <string>

namespace vehiclelink {

class HomePlugSocket {
public:
    // HomePlug AV/Green PHY management frames carry this EtherType.
    static constexpr unsigned short ETHERTYPE_HOMEPLUG = 0x88E1;

    // A raw packet socket for HomePlug frames, bound to `interface`, close-on-exec. The caller
    // owns the descriptor. Throws std::system_error when it cannot be made.
    static int createSocket(const std::string& interface);
};

}  // namespace vehiclelink
