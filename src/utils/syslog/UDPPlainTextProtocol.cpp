/*
 * Sends text datagrams to one log server once its address is known. listenUDP() opens the socket
 * at once for a numeric address, or starts a lookup and opens it in the completion handler, so
 * sends fail until then. endpoint is filled in only after open and bind succeed, and
 * send_to_graylog() relies on it together with stopped. A pending lookup holds Impl weakly, so it
 * does not keep it alive.
 */
#include "utils/syslog/UDPPlainTextProtocol.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <stdexcept>

namespace utils {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct UDPPlainTextProtocol::Impl {
    Impl(framework::Loop& l, std::string s, std::uint16_t p)
        : loop(l), server(std::move(s)), port(p), socket(l.executor()), resolver(l.executor()) {}

    // A socket that cannot be opened or bound (an IPv6 address without IPv6, a taken port)
    // leaves the log link without a target, logged: a logging setting never stops a process.
    void open(const udp::endpoint& target) {
        boost::system::error_code ec;
        socket.open(target.protocol(), ec);
        // Binds in the address family of the target, with port 0 letting the system choose.
        if (!ec) socket.bind(udp::endpoint(target.protocol(), localPort), ec);
        if (ec) {
            boost::system::error_code ignored;
            // A socket that opened but failed to bind is closed again, so localPort() reports 0.
            socket.close(ignored);
            framework::getLogger("Syslog")->info("cannot open UDP socket for log server %s: %s", server,
                                                 ec.message());
            return;
        }
        endpoint = target;
    }

    framework::Loop& loop;
    std::string server;
    std::uint16_t port;
    std::uint16_t localPort = 0;
    udp::socket socket;
    udp::resolver resolver;
    std::optional<udp::endpoint> endpoint;
    bool stopped = false;
};

UDPPlainTextProtocol::UDPPlainTextProtocol(framework::Loop& reactor, std::string server,
                                           std::uint16_t port)
    : impl_(std::make_shared<Impl>(reactor, std::move(server), port)) {}

UDPPlainTextProtocol::~UDPPlainTextProtocol() {
    stopProtocol();
}

void UDPPlainTextProtocol::listenUDP(std::uint16_t localPort) {
    impl_->localPort = localPort;
    boost::system::error_code ec;
    // Parsing fails for a host name, and that failure selects the lookup below.
    const auto address = asio::ip::make_address(impl_->server, ec);
    if (!ec) {
        impl_->open(udp::endpoint(address, impl_->port));
        return;
    }
    impl_->resolver.async_resolve(
        impl_->server, std::to_string(impl_->port),
        [weak = std::weak_ptr<Impl>(impl_)](const boost::system::error_code& rec,
                                            const udp::resolver::results_type& results) {
            auto impl = weak.lock();
            // cancel() cannot recall a handler that is already queued with a result, so a stop is
            // checked here too; otherwise the socket would be reopened.
            if (!impl || impl->stopped) return;
            if (rec || results.empty()) {
                framework::getLogger("Syslog")->info("cannot resolve log server %s: %s",
                                                     impl->server, rec.message());
                return;
            }
            // Only the first address of the result is used.
            impl->open(results.begin()->endpoint());
        });
}

void UDPPlainTextProtocol::send_to_graylog(std::string_view text) {
    if (impl_->stopped || !impl_->endpoint || !impl_->socket.is_open())
        throw std::runtime_error("log server " + impl_->server + " has no known address");
    impl_->socket.send_to(asio::buffer(text.data(), text.size()), *impl_->endpoint);
}

void UDPPlainTextProtocol::stopProtocol() {
    impl_->stopped = true;
    impl_->resolver.cancel();
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
}

std::uint16_t UDPPlainTextProtocol::localPort() const {
    boost::system::error_code ec;
    // Also 0 after a stop, or while a host name is still being looked up.
    if (!impl_->socket.is_open()) return 0;
    const auto local = impl_->socket.local_endpoint(ec);
    return ec ? 0 : local.port();
}

}  // namespace utils
