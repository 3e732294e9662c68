// Payment and service selection: the vehicle's payment option, services and Internet parameter
// set recorded; the VW bidirectional store told which vehicle a plug serves. The stack judges
// the selection itself.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

#include <algorithm>

namespace vehiclelink {

namespace {

// Gives nullptr for an id outside the enum. The switch has no default, so the fall-through to the
// end is what marks an id as unknown.
const char* serviceName(int id) {
    switch (static_cast<ServiceID>(id)) {
        case ServiceID::AC_DC_Charging: return "AC_DC_Charging";
        case ServiceID::Certificate: return "Certificate";
        case ServiceID::InternetAccess: return "InternetAccess";
        case ServiceID::UseCaseInformation: return "UseCaseInformation";
        case ServiceID::VWGroupBiDiCharging: return "VWGroupBiDiCharging";
    }
    return nullptr;
}

// Works like serviceName; for nullptr the caller logs the number followed by "-unknown".
const char* parameterSetName(std::int32_t id) {
    switch (static_cast<InternetParameterSetID>(id)) {
        case InternetParameterSetID::FTP_20: return "FTP_20";
        case InternetParameterSetID::FTP_21: return "FTP_21";
        case InternetParameterSetID::HTTP_80: return "HTTP_80";
        case InternetParameterSetID::HTTPS_443: return "HTTPS_443";
    }
    return nullptr;
}

}  // namespace

// Records the selection in stPEV and writes one log line. No response code is set here, so an
// unknown service or parameter set shows only in the log.
void Tesmaro::py_venv_IndServicePaymentSelection(std::uint64_t sessionId, const std::string& selectedPaymentOption,
                                                 std::int32_t serviceListCount) {
    lastStackCallback = "IndServicePaymentSelection";
    stPEV.pevSessionId = sessionId;
    stPEV.pevSelectedPaymentOption = selectedPaymentOption;
    std::vector<int> services;
    // The ids keep the stack's order, because a position in this list is used below as the stack's
    // index. A count of zero or less leaves the list empty.
    for (std::int32_t i = 0; i < serviceListCount; ++i)
        // The binding declares the id unsigned: a missing entry (-1) reads as 4294967295.
        services.push_back(static_cast<int>(static_cast<std::uint32_t>(dll->QRXGetServicePaymentSelectionReqServiceID(instance, i))));
    stPEV.pevServiceID = services;
    std::string names;
    bool unknown = false;
    for (std::size_t i = 0; i < services.size(); ++i) {
        const char* name = serviceName(services[i]);
        if (!name) unknown = true;
        if (i) names += ", ";
        names += name ? name : "";
    }
    // One unknown id replaces all the names by the raw numbers, so the log shows the complete
    // request. The cast back to unsigned prints a missing entry as the binding declares it: ids 3
    // and -1 give "ERROR: unknown in [3, 4294967295]".
    if (unknown) {
        std::string list;
        for (std::size_t i = 0; i < services.size(); ++i)
            list += (i ? ", " : "") + std::to_string(static_cast<std::uint32_t>(services[i]));
        names = "ERROR: unknown in [" + list + "]";
    }
    std::string parameterPart;
    const auto internet = std::find(services.begin(), services.end(), static_cast<int>(ServiceID::InternetAccess));
    if (internet != services.end()) {
        // The parameter set is asked for by the service's position, not by its id: with Internet
        // access second in the list the index is 1. If it is not in the list, the recorded
        // parameter set stays as it was.
        const auto index = static_cast<std::int32_t>(internet - services.begin());
        stPEV.pevSelectedParameterSetID = dll->QRXGetServicePaymentSelectionReqParameterSetID(instance, index);
        const char* name = parameterSetName(stPEV.pevSelectedParameterSetID);
        parameterPart = ", selectedParameterSetID:" +
                        (name ? std::string(name) : std::to_string(stPEV.pevSelectedParameterSetID) + "-unknown");
    }
    // The store is optional, so the pointer is tested as well. It receives the plug's name with
    // the peer name taken from the TCP server, which links the plug to the vehicle connected
    // there.
    if (std::find(services.begin(), services.end(), static_cast<int>(ServiceID::VWGroupBiDiCharging)) != services.end() &&
        _vasVWBiDi) {
        _vasVWBiDi->setCCSPlugMatch(_plugName, _halvekTCPServer->getPeerName());
    }
    _ccLogger->info("ServicePaymentSelection", "selectedPaymentOption:" + stPEV.pevSelectedPaymentOption +
                                                   ", selectedServices:[" + names + "]" + parameterPart);
}

}  // namespace vehiclelink
