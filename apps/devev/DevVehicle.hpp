#pragma once
// The vehicle of one CCS plug in dev mode, on the far end of the plug's modem interface (one end
// of a veth pair, the charger on the other). It plays both what sits behind that interface on a
// real charger, the charger's power-line modem (sim::SimPlcModem), and the vehicle on the power
// line: SLAC (sim::SlacVehicle), SECC discovery over IPv6 link-local, and an ISO 15118-2 or
// DIN 70121 DC session (sim::SimEv over TCP), which ends when the charger asks it to.
//
// It joins the device's mail broker and takes charger-ctl's vehicle commands for its plug:
// "plug-in" sets the control pilot to B (CpStateMessage; C while the vehicle's switch is closed
// for the energy transfer) and starts SLAC, "stop" ends the energy transfer from the vehicle's
// side, "plug-out" sets the pilot back to A and, once the charger has
// seen it, ends the V2G connection (as the power line goes with the cable). "pause" ends an ISO
// 15118-2 session as "stop" does, with SessionStop asking for a pause; "resume" opens a new
// connection (SECC discovery, no new SLAC) for a session with the paused one's SessionID.
// "silent" has the vehicle send nothing more while its connection stays open. Each is answered with
// a DevCommandResultMsg naming the plug's state the command led to (the charger's next state
// change of the plug, within STATE_WAIT). Progress goes to the report callback, one line per step.
//
// It follows the plug's state the charger shows (PlugStateChangedMessage, PlugValuesMessage): a
// plug that turns to S_CONTRACT_AUTH while the vehicle has no association or session going (the
// charger restarted with the vehicle still plugged in, or this vehicle started after it) has the
// vehicle plug in again: pilot B, SLAC, a new V2G session.

#include "domain/DevCommands.hpp"
#include "sim/ev/EvTransport.hpp"
#include "sim/ev/SimEv.hpp"
#include "sim/homeplug/SimPlcModem.hpp"
#include "sim/homeplug/SlacVehicle.hpp"
#include "vehiclelink/transport/HomePlugSocket.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace framework {
class Router;
}

namespace devev {

struct DevVehicleOptions {
    std::string interface;  // the vehicle's end of the pair
    std::string plug;       // the plug the pair stands for
    double currentDemandLimit = 0;  // A the vehicle asks for at most; 0: SimEv's default
    bool ignoreMaxima = false;      // it asks for that whatever maxima the charger gives
    sim::SimEvConfig::Protocol protocol = sim::SimEvConfig::Protocol::Iso;
    double timeoutFactor = 20.0;    // the vehicle's message time-outs stretched (real time)
    double sdpTimeout = 2.0;        // s for one SDP answer
    int sdpTries = 10;
};

// The MAC address of `interface`; throws std::runtime_error.
std::array<uint8_t, 6> interfaceMac(const std::string& interface);

class DevVehicle {
public:
    using Report = std::function<void(const std::string&)>;
    // s a command's answer waits for the plug's next state; also how long a plug-out waits for
    // the charger to see the pilot before the V2G connection ends.
    static constexpr double STATE_WAIT = 3.0;
    // Opens the raw HomePlug socket on the interface (throws std::system_error without the right
    // to) and registers the command handler at `router`.
    DevVehicle(framework::Loop& loop, framework::Router& router, DevVehicleOptions options, Report report);
    ~DevVehicle();
    DevVehicle(const DevVehicle&) = delete;
    DevVehicle& operator=(const DevVehicle&) = delete;

private:
    // The error text, empty when done.
    std::string command(const domain::DevEvCommandMsg& msg);
    void fromHost(std::span<const uint8_t> frame);
    void plugIn(const std::string& line);
    void plugOut();
    void dropLink();
    // The charger shows the plug in `state` (`changed`: a state change, not a values record).
    void chargerState(const std::string& state, bool changed);
    // No association, discovery or V2G session is going.
    bool idle() const;
    void answerLater(std::string requestId, std::string text);
    void answerNow();
    void slacDone(bool matched, const std::string& detail);
    // SECC discovery, the V2G connection and a session: a new one, or the paused one with its id.
    boost::asio::awaitable<void> discoverAndConnect(uint64_t resumeSessionId);
    void onResponse(const sim::SimEvResponse& response);
    void watchSession();
    void setControlPilot(bool connected);

    framework::Loop& loop_;
    framework::Router& router_;
    DevVehicleOptions options_;
    Report report_;
    std::array<uint8_t, 6> ownMac_;
    int socketFd_ = -1;
    std::unique_ptr<vehiclelink::HomePlugSocket> socket_;
    std::unique_ptr<sim::SimPlcModem> modem_;
    std::unique_ptr<sim::SlacVehicle> slac_;
    framework::TaskPtr discovery_;
    std::unique_ptr<sim::EvStreamLink> link_;
    std::unique_ptr<sim::SimEv> ev_;
    framework::DelayedCall watch_;
    bool pluggedIn_ = false;
    std::optional<std::string> chargerState_;  // the plug's state the charger showed last
    struct Answer {
        std::string requestId;
        std::string text;
    };
    std::optional<Answer> answer_;  // a command's, waiting for the plug's next state
    framework::DelayedCall answerCall_;
    framework::DelayedCall linkDropCall_;  // after a plug-out
    unsigned plugging_ = 0;  // counts plug-ins and plug-outs: a discovery of an earlier one ends
    uint16_t lastResponse_ = 0;
    bool powerReported_ = false;
    bool stopReported_ = false;
    bool pausing_ = false;  // the session ends (or ended) with a pause
    double lastPowerReport_ = 0;
    domain::DevRequestIds taken_;  // charger-ctl sends a command again until it is answered
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace devev
