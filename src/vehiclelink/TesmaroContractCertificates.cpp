// Plug & Charge contract certificates: the vehicle's chain checked certificate by certificate and
// verified against the TLS server's roots, the contract id of PaymentDetailsReq held against the
// one its contract certificate names, with its response code, and the central system's
// certificate status for the plug's contract. A local verification that cannot run (no
// certificate manager, a failing helper) counts as failed: the stack is never told a chain is good
// that nobody checked. No component of this charger sends a chain on for central validation, so a
// chain is verified here also where central contract validation is allowed: the central system's
// status (when one arrives) only adds to that verdict.
#include "vehiclelink/Tesmaro.hpp"

#include "domain/IdHelpers.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/util/ValueText.hpp"
#include "security/ContractCertificates.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

bool Tesmaro::py_venv_ValidateCertificateChain(std::uint64_t, std::span<const ByteView> chain) {
    lastStackCallback = "ValidateCertificateChain";
    _ccLogger->info("ValidCertChain", "certCount:" + std::to_string(chain.size()));
    auto localVerificationFailed = [&](const std::string& reason) {
        stCC.setResponseCodeFailed = 1;
        _ccLogger->info("ValidCertChain", "ERROR: Local verification of contract certificate failed, reason: " + reason);
        return false;
    };
    try {
        std::vector<std::vector<std::uint8_t>> certChain;
        certChain.reserve(chain.size());
        for (const ByteView& record : chain) certChain.emplace_back(record.begin(), record.end());
        const auto now = loop_->wallNow();
        bool allPlausible = true;
        for (const auto& certificate : certChain) {
            const auto [plausible, message] = security::checkContractCertificatePlausibility(certificate, now);
            _ccLogger->info("ValidCertChain", "plausible:" + framework::boolText(plausible) + ", " + message);
            allPlausible = allPlausible && plausible;
        }
        stPEV.pevContractHasExpired = !allPlausible;
        stPEV.pevContractCertificateChain = allPlausible ? std::move(certChain) : decltype(certChain){};
        if (!allPlausible) return false;
        if (!_certificateManager) return localVerificationFailed("no certificate manager (TLS certificates not loaded)");
        const auto contractChain = security::createChargeCertificateFromEvContractChain(stPEV.pevContractCertificateChain);
        if (const auto error = _certificateManager->verifyChain(contractChain, now))
            return localVerificationFailed(*error);
    } catch (const std::exception& e) {
        return localVerificationFailed(e.what());
    }
    _ccLogger->info("ValidCertChain", "Local verification of contract certificate successful!");
    return true;
}

void Tesmaro::py_venv_IndPaymentDetails(std::uint64_t sessionId, const std::string& contractId) {
    lastStackCallback = "IndPaymentDetails";
    stPEV.pevSessionId = sessionId;
    _ccLogger->info("PaymentDetails", "ContractId:" + domain::loggableIdTag(contractId));
    if (stPEV.pevSelectedPaymentOption != EVPaymentOptions::CONTRACT) {
        _ccLogger->info("PaymentDetails", "Got contract ID, but external payment is selected -> no PnC authorization");
        return;
    }
    auto answer = [&](const std::string& code) {
        _ccLogger->info("PaymentDetails", "Sent " + code + " to EV");
        dll->QRXSetResponseCode(instance, sessionId, code.c_str());
    };
    const auto& chain = stPEV.pevContractCertificateChain;
    const bool verified = !chain.empty() && !stCC.setResponseCodeFailed;
    if (verified && !_namedByContractCertificate(contractId)) {
        // Another driver's eMAID under this vehicle's own contract: the claim is refused, kept
        // nowhere, and the session's later responses fail.
        stCC.setResponseCodeFailed = 1;
        stPEV.pevContractCertificateChain.clear();
        _ccLogger->info("PaymentDetails", "ContractId does not match the contract certificate -> no PnC authorization");
        answer(ResponseCodeType::FAILED_CertChainError);
        return;
    }
    // Only a contract id its verified certificate names is kept: no chain, no contract id.
    stPEV.pevContractId = verified ? contractId : std::string();
    if (stCC.setResponseCodeFailed) {
        answer(ResponseCodeType::FAILED);
    } else if (stPEV.pevContractHasExpired) {
        answer(ResponseCodeType::FAILED_CertificateExpired);
    } else if (!chain.empty()) {
        _ccLogger->info("PaymentDetails", "Got contract certificate chain -> start PnC authorization");
    } else {
        _ccLogger->info("PaymentDetails", "Invalid or missing contract certificate chain -> no PnC authorization");
    }
}

bool Tesmaro::_namedByContractCertificate(const std::string& contractId) const {
    const auto named = security::contractIdOfCertificate(stPEV.pevContractCertificateChain.front());
    if (!named) _ccLogger->info("PaymentDetails", "the contract certificate names no contract id");
    return named && security::sameContractId(*named, contractId);
}

void Tesmaro::_handleAuthorizeCertificateStatusMsg(const domain::AuthorizeCertificateStatusMsg& msg) {
    if (domain::formatForInternalIdTag(msg.idTag) != domain::formatForInternalIdTag(stPEV.pevContractId)) {
        _ccLogger->info("CerStatusMsg", "received status for unknown id (" + domain::loggableIdTag(domain::removeInternalIdPrefix(msg.idTag)) + ")");
        return;
    }
    stCC.contractCertificateStatus = msg.certificateStatus;
    _ccLogger->info("CerStatusMsg", "received status: " + framework::OutsideLog::peerText(msg.certificateStatus));
}

}  // namespace vehiclelink
