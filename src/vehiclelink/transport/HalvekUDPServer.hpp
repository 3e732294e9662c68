#pragma once
// The UDP side of a plug's vehicle link: SECC discovery requests reach it on the all-nodes
// group; each answer goes back to the sender of the latest request.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace framework {
class Loop;
}

namespace vehiclelink {

// A server's log operation: a message and optional data bytes.
using TransportLog = std::function<void(const std::string&, std::optional<std::span<const std::uint8_t>>)>;
using Bytes = std::vector<std::uint8_t>;

class HalvekUDPServer {
public:
    // The SECC discovery port of V2G.
    static constexpr std::uint16_t SDP_PORT = 15118;
    using ReceiveCallback = std::function<void(std::span<const std::uint8_t>)>;

    // An IPv6 datagram socket on SDP_PORT, bound to `interface`, member of the all-nodes group
    // there (where vehicles send discovery requests), close-on-exec. The caller owns the
    // descriptor. Throws std::system_error when it cannot be made.
    static int createSocket(const std::string& interface);

    struct Options {
        std::string iface;
        int sock = -1;  // duplicated: the caller keeps its descriptor
        ReceiveCallback udpReceivedCallback;
        TransportLog logFunction;
    };
    HalvekUDPServer(framework::Loop& loop, Options options);
    ~HalvekUDPServer();
    HalvekUDPServer(const HalvekUDPServer&) = delete;
    HalvekUDPServer& operator=(const HalvekUDPServer&) = delete;

    // Serves until the server is destroyed or the socket fails; without a socket it logs and
    // ends at once.
    boost::asio::awaitable<void> startServer();
    // One datagram to the sender of the latest request; false when there is none or the send
    // failed.
    bool write(std::span<const std::uint8_t> payload);
    // While true every received datagram is dropped.
    void ignoreSDPRequest(bool ignore);
    bool ignoringSDPRequests() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vehiclelink
