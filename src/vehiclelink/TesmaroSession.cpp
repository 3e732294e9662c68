// The V2G session handlers of contract certificates. Until they are built each
// one fails with a clear error, which its entry point logs under the callback's name; the stack
// then answers with what it has.
#include "vehiclelink/Tesmaro.hpp"

#include "domain/VehicleLinkMessages.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"

namespace vehiclelink {

void Tesmaro::py_venv_IndPaymentDetails(std::uint64_t, const std::string&) { notBuilt("IndPaymentDetails"); }
void Tesmaro::py_venv_IndCertificateInstallation(std::uint64_t, ByteView, std::uint16_t) {
    notBuilt("IndCertificateInstallation");
}
void Tesmaro::py_venv_IndCertificateUpdate(std::uint64_t, ByteView, std::uint16_t) { notBuilt("IndCertificateUpdate"); }
bool Tesmaro::py_venv_ValidateCertificateChain(std::uint64_t, std::span<const ByteView>) {
    notBuilt("ValidateCertificateChain");
    return false;
}
void Tesmaro::_handleCertificateInstallUpdateResponseMsg(const domain::EvCertificateInstallUpdateResponseMsg&) {
    notBuilt("EvCertificateInstallUpdateResponseMsg");
}
void Tesmaro::_handleAuthorizeCertificateStatusMsg(const domain::AuthorizeCertificateStatusMsg&) {
    notBuilt("AuthorizeCertificateStatusMsg");
}

void Tesmaro::resetData() {
    stCC.resetVariables();
    stPEV.resetVariables();
    stEVSE.resetVariables();
    _ccLogger->resetCache();
    if (_vwBiDiConfigured && _vasVWBiDi) _vasVWBiDi->resetData(_plugName);
}

}  // namespace vehiclelink
