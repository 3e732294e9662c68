// Authorization (AuthorizationReq, DIN ContractAuthenticationReq): the charge controller's and
// the contract checks' state turned into EVSEProcessing, the chain verdict and failure codes.
#include "vehiclelink/Tesmaro.hpp"

#include "framework/util/ValueText.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

void Tesmaro::py_venv_IndContractAuthentication(std::uint64_t sessionId, bool signatureIncluded) {
    lastStackCallback = "IndContractAuthentication";
    stPEV.pevSessionId = sessionId;
    stPEV.pevReceivedValidContractChallenge = stPEV.pevReceivedValidContractChallenge || signatureIncluded;
    auto code = [&](const std::string& name) { dll->QRXSetResponseCode(instance, sessionId, name.c_str()); };
    std::string status;
    if (!stCC.contractAuthDone) {
        status = "Start";
        _setEVSEProcessing(EVSEProcessingType::ONGOING_CUSTOMER_INTERACTION);
    } else {
        status = "Finished";
        _setEVSEProcessing(EVSEProcessingType::FINISHED);
        dll->QRXCertificateChainValidationResult(instance, true);
        if (stPEV.pevSelectedPaymentOption == EVPaymentOptions::CONTRACT && !stPEV.pevContractCertificateChain.empty() &&
            !stPEV.pevReceivedValidContractChallenge) {
            code(ResponseCodeType::FAILED_ChallengeInvalid);
            status = "Failed-Challenge";
        }
    }
    const std::string& certificate = stCC.contractCertificateStatus;
    if (certificate == AuthorizeCertificateStatusEnumType::CertificateRevoked) {
        // DIN SPEC 70121 has no revoked code and refuses it: FAILED first, so a revoked
        // contract is never answered OK there; ISO 15118-2 keeps the revoked code.
        code(ResponseCodeType::FAILED);
        code(ResponseCodeType::FAILED_CertificateRevoked);
        status = "Failed-Revoked";
    } else if (!certificate.empty() && certificate != AuthorizeCertificateStatusEnumType::Accepted) {
        code(ResponseCodeType::FAILED);
        status = "Failed-CertAuth";
    }
    if (stCC.contractAuthenticationStopped == 1 || stCC.setResponseCodeFailed == 1) {
        code(ResponseCodeType::FAILED);
        status = "Failed";
    }
    _ccLogger->info("ContractAuth", status + ", signatureIncluded:" + framework::boolText(signatureIncluded));
    chrgController.send(ChargeControllerEvent::E_CONTRACT_AUTH);
}

}  // namespace vehiclelink
