// SECC discovery (which server, port and security the SDP answer names) and the application
// protocol handshake (forced or preferred message sets).
#include "vehiclelink/Tesmaro.hpp"

#include "domain/WebCommandMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/ValueText.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"

#include <fmt/format.h>
#include <set>

namespace vehiclelink {

// The security byte states what the vehicle asks for, and TLS is granted only if the TLS server is
// ready; otherwise the plain TCP server is named. The port and the security granted go to the
// stack before E_SECC_REQ tells the charge controller about the request.
void Tesmaro::py_venv_IndSECCDiscovery(std::uint8_t security) {
    lastStackCallback = "IndSECCDiscovery";
    stCC.bSlacFailed = false;
    stCC.bSlacSuccesfull = false;
    const bool evccSecurity = security == 0x00;
    const bool secure = evccSecurity && _tlsServerIsReady();
    HalvekTCPServer* const asked = secure ? _halvekTLSServer.get() : _halvekTCPServer.get();
    // A running session keeps its server: a discovery for the other one is answered without
    // moving it (a connection there is closed at once).
    if (asked == _activeServer || !_activeServer || !_activeServer->getConnectionStatus()) {
        // The flag and the active server change together, so the flag describes the server that is
        // kept when the other one is still connected. Session setup reads it to name the protocol,
        // and service discovery to decide on contract payment and Internet access.
        stCC.bSecurityEnabled = secure;
        _activeServer = asked;
    }
    const std::uint16_t port = asked->getPort();
    // fromPauseMEB is used up here, so one return from a pause starts one ignore period. The
    // present request still gets its port and security below.
    if (_vwBiDiConfigured && fromPauseMEB) {
        fromPauseMEB = false;
        _halvekUDPServer->ignoreSDPRequest(true);
        _ccLogger->debug("SECCDiscovery", "Ignore all SDP-Request for the next " + std::to_string(static_cast<int>(MEB_SDP_DELAY)) +
                                              " seconds.");
        auto alive = alive_;
        // The timer can fire after this object is gone. The lambda therefore holds its own copy of
        // the alive marker and tests it before touching a member.
        loop_->callLater(MEB_SDP_DELAY, [this, alive] {
            if (*alive && _halvekUDPServer) _halvekUDPServer->ignoreSDPRequest(false);
        });
    }
    dll->QRXSetListenPort(instance, port);
    // Same coding as the incoming byte: 0x00 stands for TLS, 0x10 for none. A vehicle that asked
    // for TLS while the TLS server was not ready gets 0x10 together with the plain server's port.
    dll->QRXSetTransportLayerSecurity(instance, secure ? 0x00 : 0x10);
    _ccLogger->info("SECCDiscovery", "EVCC-TLS: " + framework::boolText(evccSecurity) +
                                         ", SECC-TLS: " + framework::boolText(secure) +
                                         ", listening on port " + std::to_string(port));
    chrgController.send(ChargeControllerEvent::E_SECC_REQ);
}

void Tesmaro::py_venv_IndSupportedAppProtocol(std::int32_t appProtocolCount) {
    if (framework::FeatureFlags::VIRTUAL_PLC() && _router)
        _router->send(domain::CpStateMessage{.cpState = CPStates::STATE_C, .plugName = _plugName});
    // One buffer serves every entry. Its last byte is set to 0 after each call, so a namespace
    // that fills it still ends inside it.
    std::array<char, 255> buffer{};
    std::string msg = "appProtCount: " + std::to_string(appProtocolCount) + ";";
    lastStackCallback = "IndSupportedAppProtocol";
    for (std::int32_t i = 0; i < appProtocolCount; ++i) {
        dll->QRXGetSupportedAppProtocolReqNamespace(instance, i, buffer.data());
        buffer.back() = 0;
        SupportedProtocol entry;
        entry.priority = dll->QRXGetSupportedAppProtocolReqPriority(instance, i);
        entry.protocolNamespace = _charArrayPointerToString(buffer.data(), buffer.size());
        entry.major = dll->QRXGetSupportedAppProtocolReqVersionNrMajor(instance, i);
        entry.minor = dll->QRXGetSupportedAppProtocolReqVersionNrMinor(instance, i);
        // Entries are appended, not replaced; py_venv_IndProtocolFinished empties the list for the
        // next handshake.
        stPEV.supportedProtocols.push_back(std::move(entry));
    }
    chrgController.send(ChargeControllerEvent::E_SUPPORTET_APP_REQ);
    std::set<std::string> offered;
    for (const auto& p : stPEV.supportedProtocols) offered.insert(p.protocolNamespace);
    // A forced protocol wins over the ISO preference, and the two differ when the vehicle does not
    // offer the namespace: forcing ends the negotiation with a failure, while preferring leaves
    // the choice to the stack.
    if (_toForceProtocol) {
        const std::string& ns = *_toForceProtocol;
        if (offered.count(ns)) {
            const bool res = dll->QRXSetSchemaToChoose(instance, ns.c_str(), 2, 0);
            msg += "Forced set to: " + ns + " (" + (res ? "" : "un") + "successful) ";
        } else {
            msg += "Tried to force " + ns + ", but the car does not support this standard!!! ";
            // The 0 stands where other calls pass the session id: the handshake comes before
            // session setup, so there is none yet.
            dll->QRXSetResponseCode(instance, 0, "Failed_NoNegotiation");
        }
    } else if (_isoOverDin) {
        const std::string& ns = ProtocolNamespace::ISO_2_MSG_DEF;
        if (offered.count(ns)) {
            const bool res = dll->QRXSetSchemaToChoose(instance, ns.c_str(), 2, 0);
            msg += "Prioritizing of: " + ns + " (" + (res ? "" : "un") + "successful) ";
        }
    }
    std::vector<std::string> entries;
    for (const auto& p : stPEV.supportedProtocols)
        entries.push_back(fmt::format("[{}, {}, {}, {}]", p.priority, framework::quotedText(p.protocolNamespace),
                                      p.major, p.minor));
    msg += "Available Protocols: " + framework::bracketList(entries);
    _ccLogger->info("SupportAppProt", msg);
}

}  // namespace vehiclelink
