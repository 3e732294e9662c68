/*
 * Plays the vehicle and the power-line modem of one plug, driven by callbacks on one event loop.
 * Frames from the charger's host come in through the raw socket, pass the modem and reach the SLAC
 * side; a SLAC match starts a coroutine that finds the SECC, opens the stream link and runs a V2G
 * session over it. Commands and plug states arrive through the router, and either can start a
 * plug-in. The session refers to the link, so it is destroyed first, and a counter of plug-ins and
 * plug-outs tells a suspended discovery that its cable is no longer the current one.
 */
#include "DevVehicle.hpp"

#include "domain/DevCommands.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugValues.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/WebCommandMessages.hpp"
#include "exi/generated/ExiDin.hpp"
#include "exi/generated/ExiIso.hpp"
#include "framework/messaging/Router.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <climits>
#include <optional>
#include <cstdio>
#include <stdexcept>

namespace devev {

namespace {

using domain::DevEvCommandMsg;

constexpr double WATCH_INTERVAL = 0.2;          // s between two looks at the session's outcome
constexpr double POWER_REPORT_INTERVAL = 10.0;  // s between two power lines while charging
constexpr size_t HISTORY_LIMIT = 256;           // responses the session keeps

// Six pairs of hex digits, five colons and the terminator make exactly 18 bytes.
std::string macText(const std::array<uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

struct NamedResponse {
    uint16_t id;
    const char* name;
};
// What the vehicle's lines name of each protocol's responses.
struct ProtocolResponses {
    // These four ids are the ones onResponse treats specially; the names serve its log lines.
    uint16_t authorization, cableCheck, preCharge, currentDemand;
    std::array<NamedResponse, 11> names;
};
constexpr ProtocolResponses ISO_RESPONSES{
    Exi_ISO_AuthorizationRes_ElementId,
    Exi_ISO_CableCheckRes_ElementId,
    Exi_ISO_PreChargeRes_ElementId,
    Exi_ISO_CurrentDemandRes_ElementId,
    {{{Exi_ISO_SessionSetupRes_ElementId, "SessionSetup"},
      {Exi_ISO_ServiceDiscoveryRes_ElementId, "ServiceDiscovery"},
      {Exi_ISO_PaymentServiceSelectionRes_ElementId, "PaymentServiceSelection"},
      {Exi_ISO_AuthorizationRes_ElementId, "Authorization"},
      {Exi_ISO_ChargeParameterDiscoveryRes_ElementId, "ChargeParameterDiscovery"},
      {Exi_ISO_CableCheckRes_ElementId, "CableCheck"},
      {Exi_ISO_PreChargeRes_ElementId, "PreCharge"},
      {Exi_ISO_PowerDeliveryRes_ElementId, "PowerDelivery"},
      {Exi_ISO_CurrentDemandRes_ElementId, "CurrentDemand"},
      {Exi_ISO_WeldingDetectionRes_ElementId, "WeldingDetection"},
      {Exi_ISO_SessionStopRes_ElementId, "SessionStop"}}}};
// ContractAuthentication fills the authorization slot here, so onResponse handles both protocols
// with the same comparisons.
constexpr ProtocolResponses DIN_RESPONSES{
    Exi_DIN_ContractAuthenticationRes_ElementId,
    Exi_DIN_CableCheckRes_ElementId,
    Exi_DIN_PreChargeRes_ElementId,
    Exi_DIN_CurrentDemandRes_ElementId,
    {{{Exi_DIN_SessionSetupRes_ElementId, "SessionSetup"},
      {Exi_DIN_ServiceDiscoveryRes_ElementId, "ServiceDiscovery"},
      {Exi_DIN_ServicePaymentSelectionRes_ElementId, "ServicePaymentSelection"},
      {Exi_DIN_ContractAuthenticationRes_ElementId, "ContractAuthentication"},
      {Exi_DIN_ChargeParameterDiscoveryRes_ElementId, "ChargeParameterDiscovery"},
      {Exi_DIN_CableCheckRes_ElementId, "CableCheck"},
      {Exi_DIN_PreChargeRes_ElementId, "PreCharge"},
      {Exi_DIN_PowerDeliveryRes_ElementId, "PowerDelivery"},
      {Exi_DIN_CurrentDemandRes_ElementId, "CurrentDemand"},
      {Exi_DIN_WeldingDetectionRes_ElementId, "WeldingDetection"},
      {Exi_DIN_SessionStopRes_ElementId, "SessionStop"}}}};

const ProtocolResponses& responsesOf(sim::SimEvConfig::Protocol protocol) {
    return protocol == sim::SimEvConfig::Protocol::Din ? DIN_RESPONSES : ISO_RESPONSES;
}

// Gives nullptr for an id outside the table, and onResponse then prints the number instead.
const char* responseName(const ProtocolResponses& responses, uint16_t id) {
    for (const auto& [known, name] : responses.names)
        if (known == id) return name;
    return nullptr;
}

const char* outcomeName(sim::SimEvResult::Outcome outcome) {
    switch (outcome) {
        case sim::SimEvResult::Outcome::Running: return "running";
        case sim::SimEvResult::Outcome::Finished: return "finished";
        case sim::SimEvResult::Outcome::Timeout: return "timed out";
        case sim::SimEvResult::Outcome::Failed: return "failed";
        case sim::SimEvResult::Outcome::Silent: return "silent";
    }
    // Reached for a value outside the enumerators; the result stays a valid string, which
    // watchSession needs to build its line.
    return "?";
}

}  // namespace

// Asks the kernel for the address with an ioctl on a short-lived datagram socket; nothing is sent
// on it.
std::array<uint8_t, 6> interfaceMac(const std::string& interface) {
    ifreq request{};
    // The name must leave room for its terminator, as the memcpy below copies size() + 1 bytes: a
    // 16-byte field takes at most 15 characters.
    if (interface.empty() || interface.size() >= sizeof(request.ifr_name))
        throw std::runtime_error("no interface '" + interface + "'");
    std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    // Saved before close(), which may overwrite errno. If socket() failed, the ioctl was skipped
    // and this is still the socket's error.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("no MAC address of " + interface + ": " + std::strerror(error));
    std::array<uint8_t, 6> mac{};
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return mac;
}

// options_ is declared before ownMac_, so the interface name is read from the filled member and
// not from the moved-from parameter. An interface without a MAC throws here, before the raw socket
// is opened.
DevVehicle::DevVehicle(framework::Loop& loop, framework::Router& router, DevVehicleOptions options, Report report)
    : loop_(loop), router_(router), options_(std::move(options)), report_(std::move(report)),
      ownMac_(interfaceMac(options_.interface)) {
    socketFd_ = vehiclelink::HomePlugSocket::createSocket(options_.interface);
    slac_ = std::make_unique<sim::SlacVehicle>(
        loop_, ownMac_,
        [this](const sim::ScriptedVehicle::Frame& f) {
            // The modem exists from the host's first frame on; what the SLAC side sends earlier is
            // dropped.
            if (modem_) modem_->fromWire(f.data(), f.size());
        },
        [this](bool matched, const std::string& detail) { slacDone(matched, detail); });
    socket_ = std::make_unique<vehiclelink::HomePlugSocket>(
        loop_, socketFd_, [this](std::span<const uint8_t> f) { fromHost(f); });
    // The handlers hold a weak pointer because the router may keep them longer than the vehicle
    // lives. Once alive_ is destroyed, lock() gives null and they return before touching any
    // member.
    auto alive = std::weak_ptr<bool>(alive_);
    router_.registerHandler<DevEvCommandMsg>([this, alive](const DevEvCommandMsg& msg) {
        // The plug is compared before firstTime is asked, so the id of a request for another plug
        // does not reach taken_.
        if (!alive.lock() || msg.plug != options_.plug || !taken_.firstTime(msg.requestId)) return;
        std::string error;
        try {
            error = command(msg);
        } catch (const std::exception& e) {
            // An exception becomes the error text, so the sender still gets an answer to its
            // command.
            error = e.what();
        }
        if (error.empty()) {
            // A command that worked is answered with the plug's next state, a refused one at once.
            // A refusal leaves an earlier command's waiting answer in place.
            answerLater(msg.requestId, "ev " + msg.command + " " + msg.plug);
        } else {
            router_.send(domain::DevCommandResultMsg{
                .requestId = msg.requestId, .ok = false, .text = error});
        }
    });
    router_.registerHandler<domain::PlugStateChangedMessage>(
        [this, alive](const domain::PlugStateChangedMessage& msg) {
            if (alive.lock() && msg.plug == options_.plug) chargerState(msg.newGenericState, true);
        });
    // A values record passes false: it can update the known state and start a plug-in, but it does
    // not release a waiting answer as a state change does.
    router_.registerHandler<domain::PlugValuesMessage>(
        [this, alive](const domain::PlugValuesMessage& msg) {
            if (!alive.lock()) return;
            const auto values = msg.plugValues.find(options_.plug);
            if (values != msg.plugValues.end() && values->second)
                chargerState(values->second->genericControllerState, false);
        });
    report_("Vehicle of " + options_.plug + " on " + options_.interface + " (" + macText(ownMac_) + ")");
}

void DevVehicle::fromHost(std::span<const uint8_t> frame) {
    // An Ethernet header is 14 bytes: destination at 0, source at 6, type at 12. A shorter frame
    // has no complete header to read.
    if (frame.size() < 14) return;
    if (!modem_) {
        // The modem answers the host's MAC, the source of the first frame it sent (its link
        // status polls start with the host).
        std::array<uint8_t, 6> host{};
        std::copy_n(frame.begin() + 6, 6, host.begin());
        // The first callback carries frames back to the charger's host, the second on to the
        // vehicle over the simulated power line. The modem is built once and keeps this host's MAC
        // through later plug-outs.
        modem_ = std::make_unique<sim::SimPlcModem>(
            host, [this](const sim::SimPlcModem::Frame& f) { socket_->sendBlocking(f); },
            [this](const sim::SimPlcModem::Frame& f) {
                if (slac_) slac_->fromWire(f.data(), f.size());
            });
        report_("The charger's host at " + macText(host) + ": the modem answers it");
    }
    // The frame that created the modem is handed to it as well, so the host's first request is not
    // lost.
    modem_->fromHost(frame.data(), frame.size());
}

// Timers and the discovery are cancelled first, since their callbacks use the members released
// below. The descriptor is closed last, when the socket object reading from it is gone.
DevVehicle::~DevVehicle() {
    *alive_ = false;
    answerCall_.cancel();
    linkDropCall_.cancel();
    watch_.cancel();
    if (discovery_) discovery_->cancel();
    ev_.reset();
    link_.reset();
    slac_.reset();
    socket_.reset();
    if (socketFd_ >= 0) ::close(socketFd_);
}

// Each branch checks its preconditions before it changes anything, so a refused command leaves the
// vehicle as it was.
std::string DevVehicle::command(const DevEvCommandMsg& msg) {
    if (msg.command == DevEvCommandMsg::PLUG_IN) {
        if (pluggedIn_) return options_.plug + ": the vehicle is plugged in already";
        plugIn("Plugged in: control pilot B, SLAC starts");
    } else if (msg.command == DevEvCommandMsg::STOP) {
        if (!ev_ || ev_->done()) return options_.plug + ": the vehicle has no V2G session to stop";
        ev_->stopCharging();
        report_("Stopping: the vehicle ends the energy transfer");
    } else if (msg.command == DevEvCommandMsg::PLUG_OUT) {
        if (!pluggedIn_) return options_.plug + ": no vehicle is plugged in";
        plugOut();
    } else if (msg.command == DevEvCommandMsg::PAUSE) {
        if (options_.protocol != sim::SimEvConfig::Protocol::Iso)
            return options_.plug + ": a DIN 70121 session cannot pause";
        if (!ev_ || ev_->done()) return options_.plug + ": the vehicle has no V2G session to pause";
        ev_->pauseCharging();
        // Set while the session is still running; resume additionally waits for that session to be
        // done.
        pausing_ = true;
        report_("Pausing: the vehicle ends the energy transfer and pauses its session");
    } else if (msg.command == DevEvCommandMsg::RESUME) {
        // Resuming needs a requested pause and a session object that is still held, done and
        // Finished. A pause that ended in a time-out, for example, leaves nothing to resume.
        if (!pausing_ || !ev_ || !ev_->done() || ev_->result().outcome != sim::SimEvResult::Outcome::Finished)
            return options_.plug + ": the vehicle has no paused session";
        // The id has to be read before dropLink() destroys the session holding it. Clearing
        // pausing_ makes a second resume fail until another pause has been requested.
        const uint64_t session = ev_->result().sessionId;
        pausing_ = false;
        dropLink();
        report_("Resuming the paused session " + std::to_string(session));
        discovery_ = framework::Task::create(loop_, discoverAndConnect(session), "DevVehicle-SECCDiscovery");
    } else if (msg.command == DevEvCommandMsg::SILENT) {
        if (!ev_ || ev_->done()) return options_.plug + ": the vehicle has no V2G session";
        ev_->goSilent();
        report_("Silent: the vehicle sends nothing more, its connection open");
    } else {
        return "unknown ev command '" + msg.command + "' (" + domain::DevEvCommandMsg::COMMANDS + ")";
    }
    return {};
}

// Covers the cable alone, A or B; state C comes from the switch callback set in
// discoverAndConnect.
void DevVehicle::setControlPilot(bool connected) {
    router_.send(domain::CpStateMessage{.cpState = connected ? domain::CPStates::STATE_B : domain::CPStates::STATE_A,
                                        .plugName = options_.plug});
}

// Starts from a clean slate whatever the previous plugging left behind. dropLink() also cancels a
// pending delayed drop: after a plug-out at 0 s and a plug-in at 1 s, that timer would otherwise
// destroy the new session at 3 s. The pilot goes to B before SLAC starts.
void DevVehicle::plugIn(const std::string& line) {
    pluggedIn_ = true;
    ++plugging_;
    watch_.cancel();
    if (discovery_) discovery_->cancel();
    discovery_.reset();
    dropLink();
    // Forgetting the last id lets the new session's first response be logged even if the old
    // session ended on the same one.
    lastResponse_ = 0;
    powerReported_ = false;
    stopReported_ = false;
    pausing_ = false;
    setControlPilot(true);
    report_(line);
    slac_->start();
}

void DevVehicle::plugOut() {
    // Cleared first: from here on slacDone, onResponse and the switch callback return early,
    // although the V2G connection may stay up for another STATE_WAIT seconds.
    pluggedIn_ = false;
    ++plugging_;
    watch_.cancel();
    if (discovery_) discovery_->cancel();
    discovery_.reset();
    slac_->cancel();
    setControlPilot(false);
    report_("Plugged out: control pilot A");
    // The charger sees the pilot before the connection ends, as on a cable pulled out.
    if (link_ || ev_) linkDropCall_ = loop_.callLater(STATE_WAIT, [this] { dropLink(); });
}

// The session goes before the link because it was constructed with a reference to it. With nothing
// open this has no effect.
void DevVehicle::dropLink() {
    linkDropCall_.cancel();
    ev_.reset();
    link_.reset();
}

bool DevVehicle::idle() const {
    using State = sim::SlacVehicle::State;
    const auto slac = slac_->state();
    // Matched counts as being at rest, since association is over by then; the checks below cover
    // the discovery and session that follow it.
    if (slac != State::Idle && slac != State::Matched && slac != State::Failed) return false;
    if (discovery_ && !discovery_->done()) return false;
    return !ev_ || ev_->done() || (link_ && link_->failed());
}

// Keeps the last known state, releases a waiting answer and may plug the vehicle in. The plugging_
// == 0 case admits a vehicle that has not been plugged in yet; after a plug-out the counter is
// above zero, so the charger's state alone does not plug it in again.
void DevVehicle::chargerState(const std::string& state, bool changed) {
    // A repeated values record is ignored, but a state change with the same text goes on, because
    // it can still release an answer.
    if (!changed && chargerState_ == state) return;
    // Must be worked out before chargerState_ is overwritten. An empty optional differs from any
    // string, so a first state of S_CONTRACT_AUTH counts as a turn to it.
    const bool authorizing = state == domain::PlugValues::S_CONTRACT_AUTH && chargerState_ != state;
    chargerState_ = state;
    if (changed) {
        if (answer_) answerNow();
        // The charger has reacted to the plug-out, so the connection ends now rather than when the
        // timer fires.
        if (!pluggedIn_ && linkDropCall_.active()) dropLink();
    }
    // The charger has the vehicle plugged in with nothing going on the vehicle's side: it came
    // back with the vehicle it kept, or it kept it for a vehicle that started after it.
    if (authorizing && (pluggedIn_ || plugging_ == 0) && idle())
        plugIn("The charger has the vehicle plugged in: control pilot B, SLAC starts");
}

void DevVehicle::answerLater(std::string requestId, std::string text) {
    // There is room for one waiting answer. An older one is sent first with the state known so
    // far, so that its sender is not left without a result.
    if (answer_) answerNow();
    answer_ = Answer{std::move(requestId), std::move(text)};
    answerCall_ = loop_.callLater(STATE_WAIT, [this] { answerNow(); });
}

// Called by the timer, by the plug's next state change or by a newer command, whichever comes
// first. Taking the answer out of answer_ before sending means it goes out once; if no state was
// seen yet, the text carries none.
void DevVehicle::answerNow() {
    answerCall_.cancel();
    if (!answer_) return;
    auto answer = std::move(*answer_);
    answer_.reset();
    if (chargerState_) answer.text += ": " + *chargerState_;
    router_.send(domain::DevCommandResultMsg{
        .requestId = std::move(answer.requestId), .ok = true, .text = std::move(answer.text)});
}

void DevVehicle::slacDone(bool matched, const std::string& detail) {
    if (!pluggedIn_) return;
    // The vehicle stays plugged in after a failure, so a plug-in command is refused until a
    // plug-out. Failed does count as idle, so chargerState can start SLAC again.
    if (!matched) {
        report_("SLAC failed: " + detail);
        return;
    }
    report_("SLAC matched with " + macText(slac_->evseMac()));
    // Zero stands for a new session; the resume command passes the paused session's id instead.
    discovery_ = framework::Task::create(loop_, discoverAndConnect(0), "DevVehicle-SECCDiscovery");
}

boost::asio::awaitable<void> DevVehicle::discoverAndConnect(uint64_t resumeSessionId) {
    // A copy to compare after each wait. If plug-in raised the counter to 1 and plug-out raises it
    // to 2 during the search, the coroutine still holds 1 and returns without opening a
    // connection.
    const unsigned plugging = plugging_;
    std::optional<sim::SdpAnswer> answer;
    // With the default options, ten tries of 2 s each give up after about 20 s.
    for (int attempt = 1; attempt <= options_.sdpTries && !answer; ++attempt) {
        // ff02::1 is the link-local all-nodes multicast address; the interface after the % is
        // needed because such an address does not say which link it means.
        auto discovery = sim::discoverSecc(loop_, "ff02::1%" + options_.interface, vehiclelink::HalvekUDPServer::SDP_PORT,
                                           0x10, options_.sdpTimeout);
        answer = co_await std::move(discovery);
        if (plugging != plugging_) co_return;  // plugged out meanwhile
    }
    if (!answer) {
        report_("SECC discovery: no answer after " + std::to_string(options_.sdpTries) + " tries");
        co_return;
    }
    report_("SECC at [" + answer->address + "]:" + std::to_string(answer->port));
    // The link must exist before the session that refers to it, so its callback checks ev_ for
    // data arriving in between.
    link_ = std::make_unique<sim::EvStreamLink>(loop_, answer->address, answer->port, nullptr,
                                                [this](const uint8_t* data, size_t length) {
                                                    if (ev_) ev_->onBytes(data, length);
                                                });
    // INT_MAX puts no practical limit on the charging loop, which leaves its end to a stop or
    // pause command or to the charger.
    sim::SimEvConfig config{.protocol = options_.protocol,
                            .currentDemandCycles = INT_MAX,
                            .resumeSessionId = resumeSessionId,
                            .timeoutFactor = options_.timeoutFactor,
                            .historyLimit = HISTORY_LIMIT};
    if (options_.currentDemandLimit > 0) config.maxCurrent = options_.currentDemandLimit;
    if (options_.ignoreMaxima) config.fault = sim::SimEvConfig::Fault::IgnoreMaxima;
    ev_ = std::make_unique<sim::SimEv>(loop_, *link_, std::move(config));
    // Both callbacks are set before start(), so they are in place for the session's first response
    // and switch change.
    ev_->onResponse([this](const sim::SimEvResponse& r) { onResponse(r); });
    // The vehicle's switch: pilot C for the energy transfer, B again after it.
    ev_->onSwitch([this](bool closed) {
        // A switch change after plug-out must not replace the pilot state A already sent.
        if (!pluggedIn_) return;
        const auto pilot = closed ? domain::CPStates::STATE_C : domain::CPStates::STATE_B;
        router_.send(domain::CpStateMessage{.cpState = pilot, .plugName = options_.plug});
    });
    ev_->start();
    watchSession();
}

void DevVehicle::onResponse(const sim::SimEvResponse& r) {
    if (!pluggedIn_) return;  // the cable is out, the connection about to end
    const ProtocolResponses& responses = responsesOf(options_.protocol);
    const char* name = responseName(responses, r.id);
    // Logged when the id changes, so a long run of CurrentDemand responses gives one line. The
    // notes on ongoing processing therefore describe the first response of such a run.
    if (r.id != lastResponse_) {
        lastResponse_ = r.id;
        std::string line = std::string("V2G: ") + (name ? name : "response " + std::to_string(r.id)) + " code " +
                           std::to_string(r.code);
        // EVSEProcessing Finished is 0 in both protocols.
        if (r.id == responses.authorization && r.processing > Exi_ISO_EVSEProcessingType_Finished)
            line += " (authorization ongoing: a card at the display)";
        if (r.id == responses.cableCheck && r.processing > Exi_ISO_EVSEProcessingType_Finished)
            line += " (insulation test ongoing)";
        report_(line);
    }
    // Where the vehicle obeys the charger's request to stop (later responses carry the shutdown
    // status of a stopped session).
    if (!stopReported_ && (r.id == responses.preCharge || r.id == responses.currentDemand) &&
        sim::evseAsksToStop(r)) {
        stopReported_ = true;
        report_("The charger asks to stop: the vehicle ends the energy transfer");
    }
    if (r.id != responses.currentDemand || r.presentCurrent == sim::SimEvResponse::NONE) return;
    const double power = r.presentVoltage * r.presentCurrent;
    // Readings without power do not start the report interval, so the first positive one is
    // reported at once.
    if (power <= 0) return;
    // Measured on the responses' own times: after a line at 5 s, the next comes with the first
    // fitting response at 15 s or later.
    if (powerReported_ && r.at - lastPowerReport_ < POWER_REPORT_INTERVAL) return;
    powerReported_ = true;
    lastPowerReport_ = r.at;
    char line[96];
    // For example, 400 V and 125 A give 50000 W, printed as 50.0 kW.
    std::snprintf(line, sizeof(line), "Power delivered: %.0f V, %.1f A, %.1f kW", r.presentVoltage, r.presentCurrent,
                  power / 1000.0);
    report_(line);
}

// A one-shot timer that sets itself again until the session is done or its link has failed, and
// then reports the outcome once. Plug-in, plug-out and the destructor cancel it.
void DevVehicle::watchSession() {
    watch_ = loop_.callLater(WATCH_INTERVAL, [this] {
        // The session was dropped in the meantime: the chain ends without a line.
        if (!ev_) return;
        const bool linkFailed = link_ && link_->failed();
        if (!ev_->done() && !linkFailed) return watchSession();
        if (linkFailed) report_("V2G connection: " + link_->error());
        const auto& result = ev_->result();
        report_(std::string("V2G session ") + outcomeName(result.outcome) + " at " + result.step + " after " +
                std::to_string(result.currentDemandCycles) + " CurrentDemand cycles");
    });
}

}  // namespace devev
