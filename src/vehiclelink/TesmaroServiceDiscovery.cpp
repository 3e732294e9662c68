// Service discovery and service detail: the energy transfer mode, the payment options, the
// certificate service, VDV 261's Internet access and the VW bidirectional service offered.
#include "vehiclelink/Tesmaro.hpp"

#include "framework/util/FeatureFlags.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

// Tells the stack what to offer. Most of it depends on bSecurityEnabled, which the SECC discovery
// has set before, and on the negotiated protocol name from session setup.
void Tesmaro::py_venv_IndServiceDiscovery(std::uint64_t sessionId, std::int32_t, std::int32_t) {
    lastStackCallback = "IndServiceDiscovery";
    stPEV.pevSessionId = sessionId;
    const std::string& mode = EVRequestEnergyType::DC_EXTENDED;
    dll->QRXSetChargingMode(instance, sessionId, mode.c_str());
    const bool external = framework::FeatureFlags::ENABLE_CCS_EXTERNAL_PAYMENT();
    const bool alreadyAuthorized = stCC.contractAuthDone;
    // Contract payment needs all three: it is enabled, not already authorized, and the connection
    // uses TLS.
    const bool contract = _enablePnC && !alreadyAuthorized && stCC.bSecurityEnabled;
    dll->QRXSetSupportedPaymentOptions(instance, sessionId, external, contract);
    // The certificate service follows contract payment. The call is made with false too, so the
    // service is switched off explicitly and not left as it was.
    dll->QRXEnablePredefinedVAS(instance, contract, true, static_cast<std::uint8_t>(ServiceID::Certificate));
    std::string noContractReason;
    // A reason is logged only if contract payment is enabled at all. An earlier authorization is
    // named first, even when TLS is missing as well.
    if (_enablePnC) {
        if (alreadyAuthorized) {
            noContractReason = " (no contract, already authorized)";
        } else if (!stCC.bSecurityEnabled) {
            noContractReason = " (no contract without TLS)";
        }
    }
    std::string vdv261Msg;
    if (_vdv261Configured) {
        const bool vdv261Enabled = stCC.bSecurityEnabled || _vdv261AllowUnencrypted;
        vdv261Msg = vdv261Enabled ? ", (VDV261 active)" : ", (no VDV261 without TLS)";
        // The service and its HTTPS parameter set are switched by the same flag, so that neither
        // is offered without the other.
        dll->QRXEnablePredefinedVAS(instance, vdv261Enabled, true, static_cast<std::uint8_t>(ServiceID::InternetAccess));
        dll->QRXEnablePredefinedParamSet(instance, vdv261Enabled, 3,
                                         static_cast<std::uint8_t>(InternetParameterSetID::HTTPS_443));
    }
    std::string vwMsg;
    // This service depends on the configuration alone, not on TLS. Its parameters follow in
    // py_venv_IndServiceDetail, when the vehicle asks for them.
    if (_vwBiDiConfigured) {
        vwMsg = ", (VWGroupBiDiCharging active)";
        dll->QRXSetServiceListService(instance, static_cast<std::uint16_t>(ServiceID::VWGroupBiDiCharging), true, true,
                                      "VWGroupBiDiCharging", "");
    }
    // Only text for the log: "external", "contract", "external&contract", or nothing when neither
    // is offered.
    std::string options;
    if (external) options = "external";
    if (contract) options += options.empty() ? "contract" : "&contract";
    // An ISO 15118-2 answer needs a payment option: without one it could not be built and the
    // vehicle would wait for it in vain. FAILED tells the vehicle at once.
    std::string failedMsg;
    // Searching backwards from position 0 tests the beginning only, so a name that carries more
    // after the ISO namespace matches too.
    const bool iso = chrgController.plugValues().negotiatedCommunicationProtocol.rfind(ProtocolNamespace::ISO_2_MSG_DEF, 0) == 0;
    // For example, with external payment off and contract payment enabled but no TLS, both flags
    // are false and an ISO session is answered with FAILED. A DIN session goes on.
    if (iso && !external && !contract) {
        dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
        failedMsg = ", (no payment option: FAILED)";
    }
    _ccLogger->info("ServiceDiscovery", "sessID:" + std::to_string(sessionId) + ", EnergyTransTyp:" + mode +
                                            ", PaymentOptions:" + options + noContractReason + vdv261Msg + vwMsg +
                                            failedMsg);
}

// Adds parameters for the VW bidirectional service only; a request for another service is just
// recorded and logged here.
void Tesmaro::py_venv_IndServiceDetail(std::uint64_t, std::uint32_t serviceId) {
    if (_vwBiDiConfigured && serviceId == static_cast<std::uint32_t>(ServiceID::VWGroupBiDiCharging)) {
        const auto id = static_cast<std::uint16_t>(ServiceID::VWGroupBiDiCharging);
        // Parameter set 1 is announced first, then its two parameters are added under the same
        // service and set numbers. Each call fills the value that fits its type: the port is
        // passed as a number with an empty text, the protocol as a text with the number 0.
        dll->QRXSetServiceListParameterSet(instance, id, 1, true);
        dll->QRXSetServiceListParameterSetParameter(instance, id, 1, VASVWBiDiDefs::PORT_PARAMETER.c_str(), true,
                                                    VASVWBiDiDefs::INT_VALUE.c_str(), VASVWBiDiDefs::PORT, "");
        dll->QRXSetServiceListParameterSetParameter(instance, id, 1, VASVWBiDiDefs::PROTOCOL_PARAMETER.c_str(), true,
                                                    VASVWBiDiDefs::STRING.c_str(), 0, VASVWBiDiDefs::PROTOCOL.c_str());
    }
    lastStackCallback = "IndServiceDetail";
    _ccLogger->info("ServiceDetail", "ServiceId:" + std::to_string(serviceId));
}

}  // namespace vehiclelink
