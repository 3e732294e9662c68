#pragma once
// The TCP side of a plug's vehicle link, plain V2G or TLS: one vehicle connection at a time (a
// new connection replaces the old), received bytes handed on as they come, writes queued in
// order. The TLS server speaks TLS 1.2 with ECDHE-ECDSA-AES128-SHA256 on P-256, sends the
// whole SECC chain and asks for no client certificate; its files live in one folder:
//   seccChain.pem  SECC leaf first, then its sub-CAs
//   seccKey.pem    the leaf's private key, encrypted with the pass phrase
//   v2gRoot.pem    V2G root certificates (trust of the certificate manager)
//   moRoot.pem     mobility-operator root certificates (optional)
// A reload builds a new secure context for later connections; a running one keeps its own.

#include "vehiclelink/transport/HalvekUDPServer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace framework {
class Loop;
}

namespace security {
class ChargeCertificateManager;
}

namespace vehiclelink {

class HalvekTCPServer {
public:
    using ReceiveCallback = std::function<void(std::span<const std::uint8_t>)>;
    // The default folder of the TLS files, resolved through Paths.
    static constexpr const char* CERTIFICATE_FOLDER = "/data/v2g/certificates";
    // Seconds a TLS handshake may take.
    static constexpr double HANDSHAKE_TIMEOUT = 10.0;

    // A listening IPv6 stream socket on a free port, bound to the link-local address of
    // `interface` (the address SECC discovery announces), close-on-exec. The caller owns the
    // descriptor. Throws std::system_error when it cannot be made.
    static int createSocket(const std::string& interface);
    // The port a socket of createSocket listens on.
    static std::uint16_t port(int fd);

    // Round-trip samples kept per connection: the time from a frame written to the vehicle
    // until the vehicle's next bytes arrive (loop clock).
    static constexpr std::size_t ROUND_TRIP_SAMPLES = 8;

    struct Options {
        std::string iface;
        ReceiveCallback tcpReceivedCallback;
        // The vehicle closed its connection, the connection failed or a new connection
        // replaced it (not called for a connection the server itself closes).
        std::function<void()> closedCallback = {};
        // A vehicle connection is open (for TLS: its handshake is done).
        std::function<void()> openedCallback = {};
        int sock = -1;  // a listening socket, duplicated: the caller keeps its descriptor
        bool enableTLS = false;
        TransportLog logFunction;
        // Empty: CERTIFICATE_FOLDER through Paths.
        std::filesystem::path certificateFolder = {};
    };
    HalvekTCPServer(framework::Loop& loop, Options options);
    ~HalvekTCPServer();
    HalvekTCPServer(const HalvekTCPServer&) = delete;
    HalvekTCPServer& operator=(const HalvekTCPServer&) = delete;

    // Accepts connections until the server is destroyed. TLS: loads the files with the pass
    // phrase first and fails (std::runtime_error, the phrase never in its text) when they do
    // not load.
    boost::asio::awaitable<void> startServer(std::string seccPrivateKeyPassphrase = {});
    // Queues bytes for the open connection; false when none is open (nothing queued).
    bool writeTCP(std::span<const std::uint8_t> data);
    bool getConnectionStatus() const;
    // The connected peer's address text; empty without a connection.
    std::string getPeerName() const;
    void cleanUpTcpConnection();
    std::uint16_t getPort() const;
    bool tls() const;
    // The connection's recent round-trip times in seconds, oldest first; empty before the
    // first answer of the vehicle on the present connection.
    std::vector<double> getRoundtripStatistic() const;
    // The largest of them without a copy; none while there is none.
    std::optional<double> largestRoundTrip() const;

    // An in-process connection (tests, benchmarks): replaces the open connection as a new
    // vehicle connection does; writes go to `write`, the vehicle's bytes come in through
    // receiveFromStream; detachStream ends it as the vehicle closing its connection would.
    void attachStream(std::function<void(std::span<const std::uint8_t>)> write, std::string peer = "::1");
    void receiveFromStream(std::span<const std::uint8_t> data);
    void detachStream();

    // TLS: a new secure context from the files; none on success, else the error's text. The
    // connection that is open keeps the context it was made with.
    boost::asio::awaitable<std::optional<std::string>> reloadCertificates(std::string seccPrivateKeyPassphrase);
    // The certificate manager of the present secure context; null without one.
    boost::asio::awaitable<std::shared_ptr<security::ChargeCertificateManager>> getCertificateManager();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vehiclelink
