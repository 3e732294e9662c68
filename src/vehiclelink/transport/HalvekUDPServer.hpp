#pragma once
// The UDP side of a plug's vehicle link: SECC discovery requests reach it.

#include <cstdint>
#include <string>

namespace vehiclelink {

class HalvekUDPServer {
public:
    // The SECC discovery port of V2G.
    static constexpr std::uint16_t SDP_PORT = 15118;

    // An IPv6 datagram socket on SDP_PORT, bound to `interface`, member of the all-nodes group
    // there (where vehicles send discovery requests), close-on-exec. The caller owns the
    // descriptor. Throws std::system_error when it cannot be made.
    static int createSocket(const std::string& interface);
};

}  // namespace vehiclelink
