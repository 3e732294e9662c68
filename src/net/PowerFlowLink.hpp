#pragma once
// The power-flow link between a power stack and the consumers of its profiles: per profile the
// consumer's voltage and current requests go to the stack, the stack's measured output goes
// back. One JSON datagram per request, and per profile one answer every send interval:
//
//   request: {"profileId": "P1", "voltageRequest": 400.0, "currentRequest": 10.0,
//             "openLoad": false, "maxEvVoltage": 500.0, "sequence": 17}
//   answer:  {"profileId": "P1", "voltage": 399.5, "current": 9.9, "status": "READY"}
//
// The server serves registered profile ids only, each to the host its admission names (the host
// of the consumer's hub link, any loopback address for a loopback one; any host where none is
// named). A profile is bound to the first
// sender of a valid request from there until the profile is removed or that sender falls silent
// for `timeoutAfter` of this loop's running time (the time-out callback is called once then, and
// the request is gone: 0 V, 0 A, open load; a loop held up longer than half the time-out, as a
// descheduled process is, first reads what waits and gives the sender the time-out again);
// requests of other senders are ignored with one warning per binding. Each request carries a
// "sequence" number counting up: once a sender numbered its requests, one that is not newer
// than the last taken is dropped (a datagram late or replayed). Datagrams that are not such an
// object, carry numbers that are not finite, or ask for less than 0 V, are dropped; a request
// beyond the admission's voltage or current is taken at those bounds (warned once). Transport: UDP
// (openUdpPort), or an in-process network for tests on virtual time (InProcessDatagramNetwork).

#include "net/PowerFlowInterfaces.hpp"
#include "net/PowerStackState.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace framework {
class Loop;
class Logger;
}  // namespace framework

namespace net {

struct DatagramPeer {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const DatagramPeer&, const DatagramPeer&) = default;
};

// One bound datagram endpoint. Received datagrams go to the callback given when it was opened,
// on the loop.
class DatagramPort {
  public:
    using Receive = std::function<void(std::string_view datagram, const DatagramPeer& from)>;
    virtual ~DatagramPort() = default;
    // Never throws: a datagram that cannot be sent is lost, as on the wire.
    virtual void sendTo(std::string datagram, const DatagramPeer& to) = 0;
    virtual std::uint16_t localPort() const = 0;
    // Delivers at once the datagrams already waiting to be read (a loop that was held up runs
    // its due timers before it reads them).
    virtual void receivePending() {}
};

using DatagramPortFactory = std::function<std::unique_ptr<DatagramPort>(
    const std::string& host, std::uint16_t port, DatagramPort::Receive receive)>;

// UDP on the loop; port 0 picks a free port. Throws boost::system::system_error when the
// address cannot be bound.
DatagramPortFactory udpPorts(framework::Loop& loop);

// Datagram ports that reach each other by port number inside the process; delivery is posted
// to the loop, so it works on virtual time. Port 0 picks an unused one from 40000 on.
class InProcessDatagramNetwork {
  public:
    explicit InProcessDatagramNetwork(framework::Loop& loop);
    ~InProcessDatagramNetwork();
    DatagramPortFactory factory();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

class PowerFlowServer : public PowerFlowServerInterface {
  public:
    // The link's port on a device, and the setting that moves it.
    static constexpr std::uint16_t SERVER_PORT = 5021;
    static constexpr std::string_view PORT_KEY = "ControlHub/PowerFlowPort";

    struct StartOptions {
        std::string host = "127.0.0.1";
        std::uint16_t port = SERVER_PORT;
        double sendInterval = 0.05;  // s
        double timeoutAfter = 0.5;   // s
    };
    using TimeoutCallback = std::function<void(const std::string& profileId)>;

    PowerFlowServer(framework::Loop& loop, TimeoutCallback timeoutCallback,
                    DatagramPortFactory ports);
    ~PowerFlowServer() override;
    PowerFlowServer(const PowerFlowServer&) = delete;
    PowerFlowServer& operator=(const PowerFlowServer&) = delete;

    // Binds the port and starts answering. Throws when the port cannot be bound.
    void start(StartOptions options);
    std::uint16_t port() const;

    void addActivePowerProfile(const std::string& profileId, const PowerFlowAdmission& admission) override;
    void removePowerProfile(const std::string& profileId) override;
    // The latest request; 0 V, 0 A, open load before the first one (and for unknown ids).
    PowerFlowRequestData getRequest(const std::string& profileId) const override;
    // What goes back to the profile's consumer from now on.
    void updateState(const std::string& profileId, double voltage, double current,
                     PowerStackState status) override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

class PowerFlowClient : public PowerFlowClientInterface {
  public:
    using ConnectionLossHandler = std::function<void(const std::string& profileId)>;

    PowerFlowClient(framework::Loop& loop, std::string clientId,
                    ConnectionLossHandler connectionLossHandler, DatagramPortFactory ports);
    ~PowerFlowClient() override;
    PowerFlowClient(const PowerFlowClient&) = delete;
    PowerFlowClient& operator=(const PowerFlowClient&) = delete;

    // Streams the request data for this profile to `server` every `sendInterval`; when the
    // server has not answered for `timeoutAfter`, the loss handler is called once and the link
    // stops.
    void startConnection(std::string profileId, DatagramPeer server, double sendInterval,
                         double timeoutAfter);
    void startConnection(std::string profileId, std::string host, std::uint16_t port,
                         double sendInterval, double timeoutAfter) override {
        startConnection(std::move(profileId), DatagramPeer{std::move(host), port}, sendInterval,
                        timeoutAfter);
    }
    bool communicationActive() const override;
    void haltTransmission() override;
    void setRequestData(double voltage, double current, bool openLoad) override;
    // (voltage, current) last reported by the server.
    std::pair<double, double> getPowerOutput() const override;
    PowerStackState getStatus() const override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
