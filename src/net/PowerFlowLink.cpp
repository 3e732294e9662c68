/*
 * Exchanges power-flow requests and answers as small JSON datagrams: the server keeps the latest
 * request of each profile, the client streams its own for one profile. Both use a DatagramPort
 * made by a factory, so the same logic runs over UDP sockets or over an in-process network. Each
 * accepted datagram renews a silence time-out; when that fires, either side first reads what still
 * waits and allows another period if the loop itself was late. Sending runs on timers of its own,
 * apart from what arrives. Timers and receivers hold weak pointers to the state, so a callback
 * after its end does nothing.
 */
#include "net/PowerFlowLink.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/ValueText.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/describe/enum_from_string.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace net {

using Json = nlohmann::json;
namespace asio = boost::asio;

namespace {

// ---------------------------------------------------------------- UDP

class UdpPort final : public DatagramPort, public std::enable_shared_from_this<UdpPort> {
  public:
    // Throws when the host is no numeric address or cannot be bound. The socket is non-blocking so
    // that receivePending() gets an error instead of hanging when nothing waits.
    UdpPort(framework::Loop& loop, const std::string& host, std::uint16_t port, Receive receive)
        : socket_(loop.io()), receive_(std::move(receive)) {
        const asio::ip::udp::endpoint local(asio::ip::make_address(host), port);
        socket_.open(local.protocol());
        socket_.bind(local);
        socket_.non_blocking(true);
    }
    // The closed socket completes its pending receive later, when this object is gone. The weak
    // pointers to alive_ have expired by then, which is how the handler knows not to touch `this`.
    ~UdpPort() override {
        *alive_ = false;
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    void startReceiving() { receiveNext(); }

    // Sends without a report of failure: a lost datagram is made up for by the next one of the
    // stream. A host that is no numeric address sends nothing.
    void sendTo(std::string datagram, const DatagramPeer& to) override {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(to.host, ec);
        if (ec) return;
        // Datagrams are small; a synchronous send on a UDP socket does not block for long.
        socket_.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(address, to.port), 0, ec);
    }
    std::uint16_t localPort() const override { return socket_.local_endpoint().port(); }

    // Takes everything the socket has queued, now and in the caller's stack. The time-outs use it
    // to find datagrams that arrived while the loop was busy.
    void receivePending() override {
        // Its own buffer: the pending asynchronous receive may already hold a datagram.
        std::array<char, 2048> buffer;
        asio::ip::udp::endpoint from;
        // The receiver may destroy this port, so after each call the token is tested before the
        // socket is used again.
        std::weak_ptr<bool> alive = alive_;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec) return;  // would block: nothing more waits
            receive_(std::string_view(buffer.data(), n), {from.address().to_string(), from.port()});
            if (!alive.lock()) return;
        }
    }

  private:
    // Keeps one asynchronous receive outstanding, which starts its successor when it completes.
    void receiveNext() {
        std::weak_ptr<bool> alive = alive_;
        socket_.async_receive_from(asio::buffer(buffer_), from_,
                                   [this, alive](boost::system::error_code ec, std::size_t n) {
                                       // The token comes first, since `this` may be gone. An abort
                                       // means the socket is closing and ends the chain.
                                       if (!alive.lock() || ec == asio::error::operation_aborted)
                                           return;
                                       // Another error costs just this datagram; receiving goes
                                       // on.
                                       if (!ec)
                                           receive_(std::string_view(buffer_.data(), n),
                                                    {from_.address().to_string(), from_.port()});
                                       // Tested again because the receiver may have destroyed the
                                       // port.
                                       if (alive.lock()) receiveNext();
                                   });
    }

    asio::ip::udp::socket socket_;
    Receive receive_;
    std::array<char, 2048> buffer_{};
    asio::ip::udp::endpoint from_;
    // Lifetime token: callbacks hold it weakly, and what counts is that it expires with the port,
    // not its value.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Owns the socket port and passes each call on; destroying it closes the socket.
struct UdpPortHolder final : DatagramPort {
    explicit UdpPortHolder(std::unique_ptr<UdpPort> p) : port(std::move(p)) {}
    void sendTo(std::string datagram, const DatagramPeer& to) override {
        port->sendTo(std::move(datagram), to);
    }
    std::uint16_t localPort() const override { return port->localPort(); }
    void receivePending() override { port->receivePending(); }
    std::unique_ptr<UdpPort> port;
};

// Takes integers as well (400 like 400.0). Infinite values and NaN are kept out because they would
// pass through the comparisons and clamps that follow.
bool finiteNumber(const Json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// A silence time-out that fired `late` seconds after it was due: the loop was held up for more
// than half of it, so the peer had no fair chance to be heard.
bool heldUp(double late, double timeoutAfter) {
    // With a time-out of 0.5 s the border is 0.25 s: fired 0.3 s late counts as held up, 0.1 s
    // late does not.
    return late > timeoutAfter / 2;
}

// An IPv4 address as a dual-stack socket may write it ("::ffff:10.0.0.2") in its plain form.
std::string_view plainAddress(std::string_view host) {
    constexpr std::string_view mapped = "::ffff:";
    if (host.size() > mapped.size() && host.substr(0, mapped.size()) == mapped &&
        host.find('.') != std::string_view::npos)
        host.remove_prefix(mapped.size());
    return host;
}

// Whether two addresses are one host: the same address, or both of the loopback network (one
// machine, where a client's link may leave from another of its loopback addresses).
bool sameHost(std::string_view a, std::string_view b) {
    a = plainAddress(a);
    b = plainAddress(b);
    const auto loopback = [](std::string_view h) { return h.substr(0, 4) == "127." || h == "::1"; };
    return a == b || (loopback(a) && loopback(b));
}

// The enumerator's name is what goes over the wire, and the client turns it back by the same name:
// renaming one changes the protocol. A value without a name is sent as SHUTDOWN.
std::string_view stateText(PowerStackState state) {
    return boost::describe::enum_to_string(state, "SHUTDOWN");
}

}  // namespace

// The factory refers to the loop, which has to outlive it and its ports. A host or port that
// cannot be bound makes the factory throw.
DatagramPortFactory udpPorts(framework::Loop& loop) {
    return [&loop](const std::string& host, std::uint16_t port,
                   DatagramPort::Receive receive) -> std::unique_ptr<DatagramPort> {
        auto udp = std::make_unique<UdpPort>(loop, host, port, std::move(receive));
        // Started after construction, so that no receive is pending on a port whose constructor
        // threw.
        udp->startReceiving();
        return std::make_unique<UdpPortHolder>(std::move(udp));
    };
}

// ---------------------------------------------------------------- in-process

struct InProcessDatagramNetwork::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(framework::Loop& l) : loop(l) {}
    framework::Loop& loop;
    // Receivers by port number alone: the host a datagram is sent to plays no part in finding its
    // receiver.
    std::map<std::uint16_t, DatagramPort::Receive> ports;
    // The next number to try when a port is opened with 0.
    std::uint16_t next = 40000;
};

namespace {

// Shares the network's state, so a port stays usable after the InProcessDatagramNetwork itself is
// gone.
class InProcessPort final : public DatagramPort {
  public:
    InProcessPort(std::shared_ptr<InProcessDatagramNetwork::Impl> net, std::string host,
                  std::uint16_t port)
        : net_(std::move(net)), host_(std::move(host)), port_(port) {}
    // Datagrams already posted to this port find no receiver afterwards and are dropped.
    ~InProcessPort() override { net_->ports.erase(port_); }
    void sendTo(std::string datagram, const DatagramPeer& to) override {
        std::weak_ptr<InProcessDatagramNetwork::Impl> weak = net_;
        DatagramPeer from{host_ == "0.0.0.0" ? "127.0.0.1" : host_, port_};
        // Delivered in a later turn of the loop, as from a socket: the receiver does not run
        // inside sendTo(), where the sender may be halfway through a change.
        net_->loop.post([weak, datagram = std::move(datagram), from, port = to.port] {
            auto net = weak.lock();
            if (!net) return;
            auto it = net->ports.find(port);
            if (it != net->ports.end()) it->second(datagram, from);
        });
    }
    std::uint16_t localPort() const override { return port_; }

  private:
    std::shared_ptr<InProcessDatagramNetwork::Impl> net_;
    std::string host_;
    std::uint16_t port_;
};

}  // namespace

InProcessDatagramNetwork::InProcessDatagramNetwork(framework::Loop& loop)
    : impl_(std::make_shared<Impl>(loop)) {}
InProcessDatagramNetwork::~InProcessDatagramNetwork() = default;

DatagramPortFactory InProcessDatagramNetwork::factory() {
    std::shared_ptr<Impl> net = impl_;
    return [net](const std::string& host, std::uint16_t port,
                 DatagramPort::Receive receive) -> std::unique_ptr<DatagramPort> {
        // Picks a free number for port 0: the first one gets 40000 and leaves 40001 as the next to
        // try; numbers in use are skipped.
        if (port == 0) {
            while (net->ports.contains(net->next)) ++net->next;
            port = net->next++;
        }
        // Fails where a real bind would, so callers meet the same case without a socket.
        if (net->ports.contains(port)) throw std::runtime_error("port in use");
        net->ports.emplace(port, std::move(receive));
        return std::make_unique<InProcessPort>(net, host, port);
    };
}

// ---------------------------------------------------------------- server

struct PowerFlowServer::Impl : std::enable_shared_from_this<Impl> {
    // One served profile: whom it listens to, what was asked last and what is reported back.
    struct Profile {
        PowerFlowAdmission admission;
        PowerFlowRequestData request;
        // The peer the profile is bound to, from its first accepted request until a time-out.
        // Others are ignored meanwhile.
        std::optional<DatagramPeer> sender;
        // Empty before the first request and while the sender does not number its requests.
        std::optional<std::uint32_t> lastSequence;
        // Limits the log to one line about strangers until the next time-out; the two flags below
        // hold for as long as the profile is served.
        bool warned = false;
        bool warnedRange = false;
        bool warnedClamp = false;
        // Not armed before the first accepted request, so a consumer that has not yet spoken is
        // not reported as lost.
        framework::DelayedCall timeout;
        double voltage = 0.0;
        double current = 0.0;
        PowerStackState status = PowerStackState::SHUTDOWN;
    };

    Impl(framework::Loop& l, TimeoutCallback cb, DatagramPortFactory f)
        : loop(l),
          timeoutCallback(std::move(cb)),
          ports(std::move(f)),
          log(framework::getLogger("PowerFlowServer")) {}

    // Checks everything before it changes the request, the sender or the time-out: a rejected
    // datagram leaves these as they were, and a consumer that sends nothing else still times out.
    void onDatagram(std::string_view datagram, const DatagramPeer& from) {
        const Json message = framework::parseJson<Json>(datagram, false);
        if (!message.is_object()) return;
        const auto id = message.find("profileId");
        const auto voltage = message.find("voltageRequest");
        const auto current = message.find("currentRequest");
        const auto openLoad = message.find("openLoad");
        if (id == message.end() || !id->is_string() || voltage == message.end() ||
            !finiteNumber(*voltage) || current == message.end() || !finiteNumber(*current) ||
            openLoad == message.end() || !openLoad->is_boolean())
            return;
        const auto maxEv = message.find("maxEvVoltage");
        // May be absent and then counts as 0 V, but a value that is present has to be a finite
        // number.
        if (maxEv != message.end() && !finiteNumber(*maxEv)) return;
        const auto sequenceField = message.find("sequence");
        // Numbering is optional, but a number such as -1 or 1.5 rejects the whole datagram.
        if (sequenceField != message.end() && !sequenceField->is_number_unsigned()) return;

        const std::string profileId = id->get<std::string>();
        auto it = profiles.find(profileId);
        if (it == profiles.end()) return;  // not served here
        Profile& profile = it->second;
        const PowerFlowAdmission& admission = profile.admission;
        if (!admission.consumerHost.empty() && !sameHost(from.host, admission.consumerHost)) {
            if (!profile.warned) {
                profile.warned = true;
                log->warning("Ignoring power-flow requests for profile %s from %s:%s; its consumer is on %s",
                             profileId, from.host, from.port, admission.consumerHost);
            }
            return;
        }
        // Host and port both have to match. A consumer that comes back from another port is taken
        // once the old stream has timed out.
        if (profile.sender && !(*profile.sender == from)) {
            if (!profile.warned) {
                profile.warned = true;
                log->warning(
                    "Ignoring power-flow requests for profile %s from %s:%s; it is served "
                    "to %s:%s",
                    profileId, from.host, from.port, profile.sender->host, profile.sender->port);
            }
            return;
        }
        // Older than what was taken (or unnumbered once numbered): late or replayed.
        std::optional<std::uint32_t> sequence;
        if (sequenceField != message.end()) sequence = sequenceField->get<std::uint32_t>();
        // After number 7, a request numbered 7 or 6 is dropped and 9 is taken: gaps are normal
        // when datagrams get lost. A stream that began without numbers may start numbering later.
        if (profile.lastSequence && (!sequence || *sequence <= *profile.lastSequence)) return;
        double volts = voltage->get<double>();
        double amps = current->get<double>();
        // Refused rather than raised to 0 V, and the earlier request stays in force.
        if (volts < 0.0) {
            if (!profile.warnedRange) {
                profile.warnedRange = true;
                log->warning("Ignoring power-flow request for profile %s below 0 V: %s V, %s A",
                             profileId, framework::floatText(volts), framework::floatText(amps));
            }
            return;
        }
        // A request beyond what the stack can give is served as far as it can.
        if (volts > admission.maxVoltage || std::abs(amps) > admission.maxCurrent) {
            if (!profile.warnedClamp) {
                profile.warnedClamp = true;
                log->warning(
                    "Power-flow request for profile %s beyond the stack's ranges (%s V, %s A): "
                    "served at %s V, %s A at most",
                    profileId, framework::floatText(volts), framework::floatText(amps),
                    framework::floatText(admission.maxVoltage),
                    framework::floatText(admission.maxCurrent));
            }
            // With limits of 400 V and 100 A, a request of 500 V and -150 A is served as 400 V and
            // -100 A: the sign, and so the direction, is kept. The current limit must not be
            // negative, since clamp() needs its bounds in order. The default infinite limits
            // change nothing.
            volts = std::min(volts, admission.maxVoltage);
            amps = std::clamp(amps, -admission.maxCurrent, admission.maxCurrent);
        }
        // Binds the profile to its sender here, after all checks, so an invalid datagram cannot
        // claim it.
        profile.sender = from;
        profile.lastSequence = sequence;
        profile.request = PowerFlowRequestData{
            .voltageRequest = volts,
            .currentRequest = amps,
            .openLoad = openLoad->get<bool>(),
            .maxEvVoltage = maxEv == message.end() ? 0.0 : maxEv->get<double>()};
        // The time-out is inactive for a first request and for one read from within timedOut(),
        // where it has just fired; both need a new one.
        if (profile.timeout.active())
            profile.timeout.reset(options.timeoutAfter);
        else
            armTimeout(profile, profileId);
    }

    // Captures the id and not the profile, whose map entry may be gone when the timer fires.
    void armTimeout(Profile& profile, const std::string& profileId) {
        std::weak_ptr<Impl> weak = weak_from_this();
        profile.timeout = loop.callLater(options.timeoutAfter, [weak, profileId] {
            if (auto self = weak.lock()) self->timedOut(profileId);
        });
    }

    void timedOut(const std::string& profileId) {
        auto it = profiles.find(profileId);
        if (it == profiles.end()) return;
        // Measured before reading the queue, so that the time spent on reading does not count as
        // lateness of the loop.
        const double late = loop.monotonic() - it->second.timeout.getTime();
        // A request read now arms a new time-out.
        if (port) port->receivePending();
        it = profiles.find(profileId);
        // An active time-out means that a request of this profile was among those just read: the
        // consumer is not silent.
        if (it == profiles.end() || it->second.timeout.active()) return;
        // The consumer gets one more full period; its binding and its last request stay in force
        // meanwhile.
        if (heldUp(late, options.timeoutAfter)) {
            armTimeout(it->second, profileId);
            return;
        }
        // Frees the profile for a new stream: another port is accepted again, and a restarted
        // consumer may count from 1.
        it->second.sender.reset();
        it->second.lastSequence.reset();
        it->second.warned = false;
        // A silent consumer asks for nothing: its last request is not kept.
        it->second.request = PowerFlowRequestData{};
        // Called last, with the profile already reset: the callback reads an empty request from
        // getRequest(), and may remove the profile because nothing here uses it afterwards.
        if (timeoutCallback) timeoutCallback(profileId);
    }

    void sendAnswers() {
        for (const auto& [id, profile] : profiles) {
            // Without an accepted request there is no address to answer to.
            if (!profile.sender) continue;
            Json answer{{"profileId", id},
                        {"voltage", profile.voltage},
                        {"current", profile.current},
                        {"status", stateText(profile.status)}};
            port->sendTo(answer.dump(), *profile.sender);
        }
    }

    // Arms itself again after each round, so answers go out at this pace whether or not requests
    // come in.
    void scheduleAnswers() {
        std::weak_ptr<Impl> weak = weak_from_this();
        sendTimer = loop.callLater(options.sendInterval, [weak] {
            if (auto self = weak.lock()) {
                self->sendAnswers();
                self->scheduleAnswers();
            }
        });
    }

    framework::Loop& loop;
    TimeoutCallback timeoutCallback;
    DatagramPortFactory ports;
    std::shared_ptr<framework::Logger> log;
    StartOptions options;
    // Null until start(); the send timer starts after it is set, so sendAnswers() can rely on it.
    std::unique_ptr<DatagramPort> port;
    std::map<std::string, Profile> profiles;
    framework::DelayedCall sendTimer;
};

PowerFlowServer::PowerFlowServer(framework::Loop& loop, TimeoutCallback timeoutCallback,
                                 DatagramPortFactory ports)
    : impl_(std::make_shared<Impl>(loop, std::move(timeoutCallback), std::move(ports))) {}

// The state may outlive this object for a moment, when the time-out callback destroys the server,
// so timers and port are ended here instead of being left to its destruction.
PowerFlowServer::~PowerFlowServer() {
    impl_->sendTimer.cancel();
    for (auto& [id, profile] : impl_->profiles) profile.timeout.cancel();
    impl_->port.reset();
}

// Profiles may be added before or after this call. When the port cannot be opened the factory
// throws and no send timer is started.
void PowerFlowServer::start(StartOptions options) {
    impl_->options = std::move(options);
    std::weak_ptr<Impl> weak = impl_;
    impl_->port = impl_->ports(impl_->options.host, impl_->options.port,
                               [weak](std::string_view datagram, const DatagramPeer& from) {
                                   if (auto self = weak.lock()) self->onDatagram(datagram, from);
                               });
    impl_->scheduleAnswers();
}

// 0 before start(); with a configured port of 0, the number that was really taken.
std::uint16_t PowerFlowServer::port() const {
    return impl_->port ? impl_->port->localPort() : 0;
}

void PowerFlowServer::addActivePowerProfile(const std::string& profileId, const PowerFlowAdmission& admission) {
    // For a profile already served this replaces just the admission: its sender, last request and
    // time-out go on, and the new bounds apply from the next request.
    impl_->profiles.try_emplace(profileId).first->second.admission = admission;
}

void PowerFlowServer::removePowerProfile(const std::string& profileId) {
    auto it = impl_->profiles.find(profileId);
    if (it == impl_->profiles.end()) return;
    // A profile removed on purpose is not reported to the time-out callback.
    it->second.timeout.cancel();
    impl_->profiles.erase(it);
}

PowerFlowRequestData PowerFlowServer::getRequest(const std::string& profileId) const {
    auto it = impl_->profiles.find(profileId);
    return it == impl_->profiles.end() ? PowerFlowRequestData{} : it->second.request;
}

void PowerFlowServer::updateState(const std::string& profileId, double voltage, double current,
                                  PowerStackState status) {
    // Just stores the values, which go out with the next round of answers. An unknown id is
    // ignored, so a late update does not bring a removed profile back.
    auto it = impl_->profiles.find(profileId);
    if (it == impl_->profiles.end()) return;
    it->second.voltage = voltage;
    it->second.current = current;
    it->second.status = status;
}

// ---------------------------------------------------------------- client

struct PowerFlowClient::Impl : std::enable_shared_from_this<Impl> {
    Impl(framework::Loop& l, std::string id, ConnectionLossHandler h, DatagramPortFactory f)
        : loop(l), clientId(std::move(id)), lossHandler(std::move(h)), ports(std::move(f)) {}

    void onDatagram(std::string_view datagram, const DatagramPeer& from) {
        // Drops what arrives after the link was stopped. The sender has to equal the configured
        // server in host text and port, so the host must be given as the numeric address the port
        // reports.
        if (!active || !(from == server)) return;
        const Json answer = framework::parseJson<Json>(datagram, false);
        if (!answer.is_object()) return;
        const auto id = answer.find("profileId");
        const auto voltage = answer.find("voltage");
        const auto current = answer.find("current");
        const auto status = answer.find("status");
        // An answer for another profile, such as a late one from before a restart of the link, is
        // dropped; an id that is no string compares unequal as well.
        if (id == answer.end() || *id != profileId || voltage == answer.end() ||
            !finiteNumber(*voltage) || current == answer.end() || !finiteNumber(*current) ||
            status == answer.end() || !status->is_string())
            return;
        PowerStackState state{};
        // An unknown state name drops the whole answer, before anything is stored: output and
        // status stem from the same answer.
        if (!boost::describe::enum_from_string(status->get<std::string>().c_str(), state)) return;
        output = {voltage->get<double>(), current->get<double>()};
        this->status = state;
        // Read while the time-out runs out: the sender gets a new one.
        if (timeout.active())
            timeout.reset(timeoutAfter);
        else
            armTimeout();
    }

    void armTimeout() {
        std::weak_ptr<Impl> weak = weak_from_this();
        timeout = loop.callLater(timeoutAfter, [weak] {
            if (auto self = weak.lock()) self->timedOut();
        });
    }

    // Same order as in the server: measure the lateness, read what waits, and give up just when
    // neither a new answer nor a late loop explains the silence.
    void timedOut() {
        if (!active) return;
        const double late = loop.monotonic() - timeout.getTime();
        // An answer read now arms a new time-out.
        if (port) port->receivePending();
        if (!active || timeout.active()) return;
        if (heldUp(late, timeoutAfter)) {
            armTimeout();
            return;
        }
        // Stopped before the handler runs, so that the handler sees an inactive link and may call
        // startConnection() at once; a stop() after it would end that new link.
        stop();
        if (lossHandler) lossHandler(profileId);
    }

    // Sends the current request and arms the timer for the next, so a changed request goes out
    // after one sendInterval at the latest, as long as the loop keeps up.
    void sendRequest() {
        if (!active) return;
        Json request{{"profileId", profileId},
                     {"voltageRequest", request_.voltageRequest},
                     {"currentRequest", request_.currentRequest},
                     {"openLoad", request_.openLoad},
                     {"maxEvVoltage", request_.maxEvVoltage},
                     {"sequence", ++sequence}};
        port->sendTo(request.dump(), server);
        std::weak_ptr<Impl> weak = weak_from_this();
        sendTimer = loop.callLater(sendInterval, [weak] {
            if (auto self = weak.lock()) self->sendRequest();
        });
    }

    // Leaves the port open and keeps the last output and status. No handler is called, so an
    // intended halt is not reported as a loss.
    void stop() {
        active = false;
        sendTimer.cancel();
        timeout.cancel();
    }

    framework::Loop& loop;
    std::string clientId;
    ConnectionLossHandler lossHandler;
    DatagramPortFactory ports;
    std::unique_ptr<DatagramPort> port;
    bool active = false;
    std::string profileId;
    DatagramPeer server;
    double sendInterval = 0.05;
    double timeoutAfter = 0.5;
    // Kept across links, so the data may be set before startConnection().
    PowerFlowRequestData request_;
    // Not reset for a new link. The port is kept too, so a server still bound to this client would
    // drop requests that counted from 1 again.
    std::uint32_t sequence = 0;  // of the last request sent
    std::pair<double, double> output{0.0, 0.0};
    PowerStackState status = PowerStackState::SHUTDOWN;
    framework::DelayedCall sendTimer;
    framework::DelayedCall timeout;
};

PowerFlowClient::PowerFlowClient(framework::Loop& loop, std::string clientId,
                                 ConnectionLossHandler connectionLossHandler,
                                 DatagramPortFactory ports)
    : impl_(std::make_shared<Impl>(loop, std::move(clientId), std::move(connectionLossHandler),
                                   std::move(ports))) {}

// Ends the timers without calling the loss handler, then closes the port.
PowerFlowClient::~PowerFlowClient() {
    impl_->stop();
    impl_->port.reset();
}

void PowerFlowClient::startConnection(std::string profileId, DatagramPeer server,
                                      double sendInterval, double timeoutAfter) {
    Impl& c = *impl_;
    // A running link is replaced silently: its timers end and its loss is not reported.
    c.stop();
    if (!c.port) {
        std::weak_ptr<Impl> weak = impl_;
        // A server on this machine is reached through loopback alone; for another host the port is
        // bound to every local address. Port 0 takes any free one, since the server answers to
        // wherever the request came from.
        c.port = c.ports(server.host == "127.0.0.1" ? "127.0.0.1" : "0.0.0.0", 0,
                         [weak](std::string_view datagram, const DatagramPeer& from) {
                             if (auto self = weak.lock()) self->onDatagram(datagram, from);
                         });
    }
    c.profileId = std::move(profileId);
    c.server = std::move(server);
    c.sendInterval = sendInterval;
    c.timeoutAfter = timeoutAfter;
    // Has to be set before sendRequest(), which does nothing on an inactive link.
    c.active = true;
    // Armed before any answer has come, so a server that does not respond at all is reported like
    // one that falls silent.
    c.armTimeout();
    c.sendRequest();
}

bool PowerFlowClient::communicationActive() const {
    return impl_->active;
}
void PowerFlowClient::haltTransmission() {
    impl_->stop();
}
// Just stores the values; the next periodic request carries them.
void PowerFlowClient::setRequestData(double voltage, double current, bool openLoad) {
    impl_->request_.voltageRequest = voltage;
    impl_->request_.currentRequest = current;
    impl_->request_.openLoad = openLoad;
}
// (0, 0) before the first answer. After the link has ended this is still the last reported pair,
// so communicationActive() has to tell whether it is current.
std::pair<double, double> PowerFlowClient::getPowerOutput() const {
    return impl_->output;
}
// SHUTDOWN before the first answer; like the output, it is kept when the link ends.
PowerStackState PowerFlowClient::getStatus() const {
    return impl_->status;
}

}  // namespace net
