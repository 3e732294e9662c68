#pragma once
// The raw HomePlug Green PHY socket of a plug's vehicle link (SLAC and modem management frames):
// whole Ethernet frames of EtherType 0x88E1 in and out, read on the process loop.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace framework {
class Loop;
}

namespace vehiclelink {

class HomePlugSocket {
public:
    using Frame = std::vector<std::uint8_t>;
    using ReceiveCallback = std::function<void(std::span<const std::uint8_t>)>;

    // HomePlug AV/Green PHY management frames carry this EtherType.
    static constexpr unsigned short ETHERTYPE_HOMEPLUG = 0x88E1;
    // The longest frame read (an Ethernet frame without FCS is at most 1514 bytes).
    static constexpr std::size_t MAX_FRAME = 1536;

    // A raw packet socket for HomePlug frames, bound to `interface`, close-on-exec. The caller
    // owns the descriptor. Throws std::system_error when it cannot be made.
    static int createSocket(const std::string& interface);

    // Works on its own duplicate of `fd` (a raw packet socket, or any socket that keeps frame
    // boundaries); the caller keeps `fd`. fd < 0: nothing is received and every send fails.
    // Each received frame goes to `onFrame` on the loop; frames the host itself sent are not.
    HomePlugSocket(framework::Loop& loop, int fd, ReceiveCallback onFrame);
    ~HomePlugSocket();
    HomePlugSocket(const HomePlugSocket&) = delete;
    HomePlugSocket& operator=(const HomePlugSocket&) = delete;

    // Sends one frame without waiting for the socket; the result is not reported.
    boost::asio::awaitable<void> sendAsync(Frame frame);
    // Sends one frame at once; false when the socket did not take it whole.
    bool sendBlocking(std::span<const std::uint8_t> frame);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vehiclelink
