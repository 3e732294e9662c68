// Construction, the stack instance and the host's periodic tasks.
#include "vehiclelink/Tesmaro.hpp"

#include "domain/GridLimitMessages.hpp"
#include "domain/PelkPlugData.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/E164.hpp"
#include "security/ContractCertificates.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"
#include "vehiclelink/transport/HomePlugSocket.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string_view>
#include <system_error>

namespace vehiclelink {

namespace detail {
// A host holds at most one slot. _createInstance claims it only while slot_ is negative and keeps
// it when the instance is replaced; withdraw gives it back.
int claimEntrySlot(Tesmaro* host);
void releaseEntrySlot(int slot) noexcept;
void attachEntrySlot(int slot, VenvDLL& dll, void* instance);
}  // namespace detail

namespace {

// Writes two lower-case hex digits per character, so "U" becomes "55" and "B" becomes "42".
// Reading the text as unsigned char keeps the digit index in range for characters above 0x7F.
std::string hexOfAscii(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The address of a bound socket, without a zone suffix.
std::string localAddressText(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // A failed lookup gives an empty text, as does a socket that is neither IPv6 nor IPv4, because
    // the buffer starts zeroed.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, text, sizeof text);
    } else if (local.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    }
    return text;
}

// A colon goes before every byte but the first, so six bytes give 17 characters.
std::string macText(const Tesmaro::t_mac& mac) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i) out += ':';
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 0xF];
    }
    return out;
}

}  // namespace

// A constructor that throws never gets its destructor run, so a failure in construct has to be
// undone here before the exception goes on to the caller.
Tesmaro::Tesmaro(framework::Environment& environment, CcsChargeController& chrgController,
                 const framework::ConfigBase& config, domain::PelkPlugData& plugInfo, QCAControl& qcaControl,
                 TesmaroOptions options)
    : _qcaControl(qcaControl), environment(environment), chrgController(chrgController), config(config),
      options_(std::move(options)) {
    try {
        construct(plugInfo);
    } catch (...) {
        // Nothing the host handed out may point at it once it is gone.
        withdraw();
        throw;
    }
}

Tesmaro::~Tesmaro() { withdraw(); }

// Serves both the destructor and a construction that failed halfway, so each pointer is tested
// before use and the slot only if claimed. The alive flag drops first: the router handlers stay
// registered, and from here on they return without touching the host.
void Tesmaro::withdraw() noexcept {
    *alive_ = false;
    _vehicleWait.cancel();
    _qcaControl.hookUpSetNMKFunc({});
    // Cancels by the names recorded at registration, not by names built anew, since those depend
    // on the controller's current text.
    if (_taskManager)
        for (const auto& name : taskNames_) _taskManager->requestCancel(name);
    for (auto* task : {&_taskTCPServer, &_taskTLSServer, &_taskPnCCertificatesReload})
        if (*task) (*task)->cancel();
    // The instance is deleted while its slot is still claimed and the servers and socket still
    // exist; only afterwards are those released.
    if (instance && dll) dll->DeleteInstance(instance);
    instance = nullptr;
    if (slot_ >= 0) detail::releaseEntrySlot(slot_);
    slot_ = -1;
    _halvekTLSServer.reset();
    _halvekTCPServer.reset();
    _halvekUDPServer.reset();
    _activeServer = nullptr;
    homePlugSocket.reset();
}

// Reads 0.0 until construct has taken the loop from the task manager.
double Tesmaro::runningTime() const { return loop_ ? loop_->monotonic() : 0.0; }

std::string Tesmaro::mainLoopTaskName() const { return "Tesmaro(" + chrgController.text() + ")-IsoLibraryMainLoop"; }
std::string Tesmaro::pollingTaskName() const { return "Tesmaro(" + chrgController.text() + ")-PollingTask"; }
std::string Tesmaro::udpTaskName() const { return "HalvekUDPServer-" + interface; }

// The numbered steps depend on their order: the loop comes before the sockets and servers, and the
// address, MAC, logger and library come before the stack instance. Any step may throw, in which
// case the constructor withdraws what was set up so far.
void Tesmaro::construct(domain::PelkPlugData& plugInfo) {
    // 1. The modem controller's key hook.
    auto alive = alive_;
    // The lambda holds its own copy of the alive handle, so the flag can still be read after the
    // host is gone. It must be tested before any member is used; the handlers registered further
    // down follow the same pattern.
    _qcaControl.hookUpSetNMKFunc([this, alive](const QCAControl::Nmk& nmk, const QCAControl::Nid& nid) {
        if (*alive) _setNmkAndNid(nmk, nid);
    });
    // 2., 3.
    _plugName = chrgController.plugName();
    _router = environment.router;
    _taskManager = environment.taskManager;
    if (!_taskManager) throw std::invalid_argument("Tesmaro: the environment has no task manager");
    loop_ = &_taskManager->loop();
    // 4.
    dll = std::make_unique<VenvDLL>(options_.library);
    // 5.
    lastStackCallback.clear();
    // No session exists yet, so the host starts in the stopped state.
    sessionStopped = true;
    blockTCPReceive = false;
    halvekTime = runningTime();
    lastHalvekTime = halvekTime;
    // 6.
    const std::string plugKey = "Dispenser/Plugs/" + _plugName + "/CcsImplementation";
    // A value that is not a string counts as empty, which forces no protocol.
    const auto implementation = config.getValue(plugKey);
    const std::string ccs = implementation.is_string() ? implementation.get<std::string>() : std::string();
    if (ccs == "DIN70121") {
        _toForceProtocol = ProtocolNamespace::DIN_MSG_DEF;
    } else if (ccs == "ISO15118_Ed1") {
        _toForceProtocol = ProtocolNamespace::ISO_2_MSG_DEF;
    }
    // The combined setting equals neither of the two texts compared above, so it forces no
    // protocol and sets only this flag.
    _isoOverDin = ccs == "ISO15118_Ed1 over DIN70121";
    _enablePnC = config.getBool("OCPP/ConfigurationParameters/ISO15118PnCEnabled");
    _errorOnLastSeccCertReload = false;
    // Either this setting or plug and charge is enough to turn TLS on below, but a forced DIN
    // protocol overrides both: with PnC enabled and "DIN70121" configured, _enableTLS is false.
    _vdv261Configured = config.getBool("Dispenser/Plugs/VDV261/Enable");
    _vdv261AllowUnencrypted = config.getBool("Dispenser/Plugs/VDV261/AllowUnencrypted");
    // 7.
    _enableTLS = (_enablePnC || _vdv261Configured) && _toForceProtocol != ProtocolNamespace::DIN_MSG_DEF;
    // 8.
    interface = plugInfo.qcaInterface;
    // A plug without a HomePlug socket passes -1 as the descriptor; the frame callback runs on
    // this host.
    homePlugSocket = std::make_unique<HomePlugSocket>(*loop_, plugInfo.hpgpSocket ? plugInfo.hpgpSocket->fd() : -1,
                                                      [this](ByteView frame) { _onEthernet(frame); });
    fromPauseMEB = false;
    // 9.
    if (!plugInfo.tcpSocket || !plugInfo.tcpSocket->valid()) {
        // The TCP socket is the one socket the host insists on, since the address for the stack
        // instance is read from it. Missing HomePlug, UDP or TLS sockets are passed on as -1
        // instead.
        const std::string text = "Interface " + interface + " is not up !";
        framework::logToWarnings(text);
        throw std::system_error(EIO, std::generic_category(), text);
    }
    _ipAddress = localAddressText(plugInfo.tcpSocket->fd());
    // 10.
    _macIntList = _getMacFromInterfaceAsIntList(interface);
    // 11.
    _ccLogger = std::make_unique<TesmaroLogger>("Tesmaro-" + interface, [this] { return runningTime(); });
    // 12.
    instance = nullptr;
    // Needs the library, address, MAC and logger from the steps above, and must precede the main
    // loop task, which passes the instance to the stack on each run.
    _createInstance();
    // 13.
    taskNames_.push_back(mainLoopTaskName());
    // The task interval is in seconds while the constant is in milliseconds, hence the division.
    // The name is recorded before the registration so that withdraw also covers a registration
    // that throws.
    _taskManager->registerTask(taskNames_.back(), [this] { _callISOLibraryMainFunction(); },
                               {.interval = LIBARY_MAIN_FUNCTION_FREQUENCY_MS / 1000.0});
    // 14.
    _ccLogger->info("init", "Using MAC: " + macText(*_macIntList) + " for QCA polling frame");
    // The MAC is known to be present here, because _createInstance throws without one. The frame
    // is built once and reused for every poll.
    _pollingFrame = _qcaControl.buildPollingFrame(*_macIntList);
    // 15.
    taskNames_.push_back(pollingTaskName());
    _taskManager->registerTask(taskNames_.back(), framework::TaskManager::AsyncFunction([this] { return _poll(); }),
                               {.interval = LINK_STATE_POLLING_INTERVAL});
    // 16. The host polls; the stack's own polling stays off.
    dll->QRXSetLinkStatePollingInterval(instance, 0, false);
    // 17.
    _halvekUDPServer = std::make_unique<HalvekUDPServer>(
        *loop_, HalvekUDPServer::Options{.iface = interface,
                                         .sock = plugInfo.udpSocket ? plugInfo.udpSocket->fd() : -1,
                                         .udpReceivedCallback = [this](ByteView d) { _onUdpRead(d); },
                                         .logFunction = logFunctionFactory("UDPServer")});
    taskNames_.push_back(udpTaskName());
    _taskManager->registerTask(taskNames_.back(),
                               framework::TaskManager::AsyncFunction([this] { return _halvekUDPServer->startServer(); }));
    // 18.
    _halvekTCPServer = std::make_unique<HalvekTCPServer>(
        *loop_, HalvekTCPServer::Options{.iface = interface,
                                         .tcpReceivedCallback = [this](ByteView d) { _onTCPReceive(*_halvekTCPServer, d); },
                                         .closedCallback = [this] { _connectionClosed(*_halvekTCPServer); },
                                         .openedCallback = [this] { _connectionOpened(*_halvekTCPServer); },
                                         .sock = plugInfo.tcpSocket->fd(),
                                         .enableTLS = false,
                                         .logFunction = logFunctionFactory("TCPServer"),
                                         .certificateFolder = options_.certificateFolder});
    auto tcpBody = _halvekTCPServer->startServer();
    // The host keeps this task itself instead of registering it by name, so withdraw cancels it
    // through the member.
    _taskTCPServer = framework::Task::create(*loop_, std::move(tcpBody), "Halvek-TCP-" + interface);
    _taskTCPServer->addDoneCallback([](framework::Task& task) { framework::handleTaskResultShouldStop(task); });
    // Plain TCP is the active server at the start, even when a TLS server is built below.
    _activeServer = _halvekTCPServer.get();
    // 19.
    _taskTLSServer.reset();
    // Clears the TLS and contract state first, so that with TLS off these members are reliably
    // empty and central validation is false.
    _taskPnCCertificatesReload.reset();
    _halvekTLSServer.reset();
    _certificateManager.reset();
    _centralContractValidationAllowed = false;
    // 20.
    if (_enableTLS) {
        // The callbacks look the server up through the member when they run, because the object
        // does not exist yet while its options are being filled. Building it starts no task:
        // _taskTLSServer is still empty when construct returns.
        _halvekTLSServer = std::make_unique<HalvekTCPServer>(
            *loop_, HalvekTCPServer::Options{.iface = interface,
                                             .tcpReceivedCallback = [this](ByteView d) { _onTCPReceive(*_halvekTLSServer, d); },
                                             .closedCallback = [this] { _connectionClosed(*_halvekTLSServer); },
                                             .openedCallback = [this] { _connectionOpened(*_halvekTLSServer); },
                                             .sock = plugInfo.tlsSocket ? plugInfo.tlsSocket->fd() : -1,
                                             .enableTLS = true,
                                             .logFunction = logFunctionFactory("TLSServer"),
                                             .certificateFolder = options_.certificateFolder});
        // The router is mandatory only with TLS, whose certificate messages arrive through it.
        // Without TLS a missing router merely means that no power limit messages are taken.
        if (!_router) throw std::invalid_argument("Tesmaro: TLS needs the process's router");
        _router->registerHandler<domain::TriggerPnCCertificatesReloadMsg>(
            [this, alive](const domain::TriggerPnCCertificatesReloadMsg& m) {
                if (*alive) _handleTriggerPnCCertificatesReloadMsg(m);
            });
        _router->registerHandler<domain::EvCertificateInstallUpdateResponseMsg>(
            [this, alive](const domain::EvCertificateInstallUpdateResponseMsg& m) {
                if (*alive) _handleCertificateInstallUpdateResponseMsg(m);
            });
        _router->registerHandler<domain::AuthorizeCertificateStatusMsg>(
            [this, alive](const domain::AuthorizeCertificateStatusMsg& m) {
                if (*alive) _handleAuthorizeCertificateStatusMsg(m);
            });
        _centralContractValidationAllowed =
            config.getBool("OCPP/ConfigurationParameters/CentralContractValidationAllowed");
    } else {
        // Changes the caller's plug data: with TLS off the plug's TLS socket is given up.
        plugInfo.tlsSocket.reset();
    }
    // 21.
    _vwBiDiConfigured = config.getBool("Dispenser/Plugs/VW-BiDi/Enable");
    if (_vwBiDiConfigured) {
        // Enabling the feature without a store is a configuration error that stops construction,
        // so _vasVWBiDi is set whenever _vwBiDiConfigured is true once construction succeeds.
        if (!options_.vwStore) throw std::invalid_argument("Tesmaro: VW bidirectional charging needs the VW data store");
        _vasVWBiDi = options_.vwStore;
        _vasVWBiDi->initNewMember(_plugName);
    }
    // 22.
    _inRenegotiation = false;
    // The charging profiles' limit of this plug.
    if (_router)
        _router->registerHandler<domain::PlugPowerLimitMsg>(
            [this, alive](const domain::PlugPowerLimitMsg& m) {
                // Messages for other plugs are ignored. A limit of 11000 passes unchanged, -500
                // becomes 0, and a message without a value clears the limit, which differs from a
                // limit of 0.
                if (*alive && m.plugName == _plugName)
                    setPowerLimit(m.powerLimit ? std::optional<double>(
                                                     *m.powerLimit > 0.0 ? *m.powerLimit : 0.0)
                                               : std::nullopt);
            });
}

// Can run again on a live host: the old instance is deleted and the pointer cleared first, so a
// throw further down leaves no dangling instance. The ids are derived anew each time and so follow
// the plug's current SmartCharge value.
void Tesmaro::_createInstance() {
    if (instance) {
        dll->DeleteInstance(instance);
        instance = nullptr;
    }
    const bool bidirectional = chrgController.plugValues().SmartCharge == domain::PlugValues::BIDIRECTIONAL;
    const std::string outletType = bidirectional ? "B" : "U";
    const std::string country = bidirectional ? COUNTRY_CODE_BIDIR : COUNTRY_CODE_DEFAULT;
    const std::string operatorId = bidirectional ? OPERATOR_ID_BIDIR : OPERATOR_ID_DEFAULT;
    // Takes at most eight characters; a shorter serial is used whole.
    const std::string device = environment.deviceSerial.substr(0, 8);
    std::string outlet;
    // Keeps only the digits of the plug name, so "Plug2" gives "2" and a name without digits adds
    // nothing to the ids.
    for (const char c : _plugName)
        if (c >= '0' && c <= '9') outlet += c;
    const auto prefix = framework::countryPrefix(country);
    if (!prefix) throw std::invalid_argument("no E.164 prefix for " + country);
    // Both ids carry the same parts, but the DIN form uses the telephone prefix for the country
    // and hex for the letters. With device "12345678", outlet "2" and type "U", the ISO id ends in
    // "*EU123456782" and the DIN id in "*55123456782".
    isoEvseId_ = country + "*" + operatorId + "*E" + outletType + device + outlet;
    dinEvseId_ = *prefix + "*" + hexOfAscii(operatorId) + "*" + hexOfAscii(outletType) + device + outlet;
    _ccLogger->info("init", "EVSEID-ISO: \"" + isoEvseId_ + "\", EVSEID-DIN: \"" + dinEvseId_ + "\"");
    // Checked before the slot is claimed and the address dereferenced, so a missing MAC costs no
    // slot.
    if (!_macIntList) throw std::runtime_error("Interface " + interface + " has no MAC address for the stack instance");
    // A replaced instance reuses the slot the host already holds.
    if (slot_ < 0) slot_ = detail::claimEntrySlot(this);
    instance = dll->CreateInstance(_ipAddress.c_str(), 0, _macIntList->data(), dinEvseId_.c_str(), isoEvseId_.c_str());
    _setupCallbacks();
}

// Passes the stack the same constant the task interval is computed from, so the time step it is
// told matches the schedule.
void Tesmaro::_callISOLibraryMainFunction() { dll->mainFunction(instance, LIBARY_MAIN_FUNCTION_FREQUENCY_MS); }

// Sends a copy, because the send takes its buffer by move and the stored frame is needed again for
// the next poll.
boost::asio::awaitable<void> Tesmaro::_poll() {
    auto frame = _pollingFrame;
    co_await homePlugSocket->sendAsync(std::move(frame));
}

// The returned function keeps its own copy of the name but only a pointer to the host, so it must
// not be called after the host is gone. The logger has to exist before a server logs through it.
TransportLog Tesmaro::logFunctionFactory(std::string func) {
    return [this, func = std::move(func)](const std::string& message, std::optional<ByteView> data) {
        _ccLogger->info(func, message, data);
    };
}

// Logs the failure, then answers the vehicle if the callback was handling a request. The match is
// by exact name, so a new request handler needs its name in the list; other callbacks are only
// logged.
void Tesmaro::callbackFailed(const char* callback, const std::string& error) {
    if (_ccLogger) _ccLogger->info(callback, "ERROR: " + error);
    // The handlers of the session's requests: their response goes out FAILED.
    static constexpr std::string_view REQUESTS[] = {
        "IndSessionSetup",        "IndServiceDiscovery",        "IndServiceDetail",
        "IndServicePaymentSelection", "IndPaymentDetails",      "IndContractAuthentication",
        "IndChargeParameterDiscoveryDC", "IndCableCheck",       "IndPreCharge",
        "IndPowerDeliveryDC",     "IndCurrentDemand",           "IndMeteringReceipt",
        "IndWeldingDetection"};
    const std::string_view name(callback ? callback : "");
    // The failure goes to the session id last stored in stPEV, and only while the library is
    // loaded.
    if (dll && std::find(std::begin(REQUESTS), std::end(REQUESTS), name) != std::end(REQUESTS))
        dll->QRXSetResponseCode(instance, stPEV.pevSessionId, ResponseCodeType::FAILED.c_str());
}

// Never returns normally: it throws std::logic_error with the handler's name in the text.
void Tesmaro::notBuilt(const char* handler) const {
    throw std::logic_error(std::string(handler) + " is not handled yet");
}

}  // namespace vehiclelink
