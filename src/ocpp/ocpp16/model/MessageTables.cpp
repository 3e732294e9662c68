/*
 * Fills the tables that lead from a name to a record class and the lists that group classes by
 * their part in a transaction. A class is identified by the address of its kClass object, which
 * the tables, the lists and isOwnClassIn all use, so a class found by name can be tested against
 * the lists directly.
 */
#include "ocpp/ocpp16/model/MessageTables.hpp"

#include "ocpp/ocpp16/model/Messages.hpp"

#include <algorithm>

namespace ocpp {

namespace {

// Takes the key from the class itself, so a row cannot pair a class with another one's name.
template <class R>
RecordClassTable::Row row() noexcept {
    return {R::kClass.name, &R::kClass};
}

// Not constexpr: a class's name is not a constant to every compiler (clang reads no member of
// a const object that is not constexpr); the tables below still take its address at compile time.
const std::array kIncomingRows{
    row<AuthorizeResponse>(),
    row<BootNotificationResponse>(),
    row<CancelReservationRequest>(),
    row<ChangeAvailabilityRequest>(),
    row<ClearCacheRequest>(),
    row<ClearChargingProfileRequest>(),
    row<ChangeConfigurationRequest>(),
    row<DeleteCertificateRequest>(),
    row<DiagnosticsStatusNotificationResponse>(),
    row<DataTransferRequest>(),
    row<DataTransferResponse>(),
    row<FirmwareStatusNotificationResponse>(),
    row<GetCompositeScheduleRequest>(),
    row<GetConfigurationRequest>(),
    row<GetDiagnosticsRequest>(),
    row<GetInstalledCertificateIdsRequest>(),
    row<GetLocalListVersionRequest>(),
    row<HeartbeatResponse>(),
    row<InstallCertificateRequest>(),
    row<MeterValuesResponse>(),
    row<RemoteStartTransactionRequest>(),
    row<RemoteStopTransactionRequest>(),
    row<ReserveNowRequest>(),
    row<ResetRequest>(),
    row<SendLocalListRequest>(),
    row<SetChargingProfileRequest>(),
    row<StartTransactionResponse>(),
    row<StatusNotificationResponse>(),
    row<StopTransactionResponse>(),
    row<TriggerMessageRequest>(),
    row<UnlockConnectorRequest>(),
    row<UpdateFirmwareRequest>(),
};
// The count must be changed together with the rows above, so a row lost or added by accident stops
// the build.
static_assert(kIncomingRows.size() == 32);

// The keys are written out because they are action names, not class names: "StartTransaction"
// leads to StartTransactionRequest.
constexpr std::array kOutgoingActionRows{
    RecordClassTable::Row{"StartTransaction", &StartTransactionRequest::kClass},
    RecordClassTable::Row{"MeterValues", &MeterValuesRequest::kClass},
    RecordClassTable::Row{"StopTransaction", &StopTransactionRequest::kClass},
    RecordClassTable::Row{"LocalEMVPreAuthorization", &LocalEMVPreAuthorizationRequest::kClass},
    RecordClassTable::Row{"LocalEMVSettlement", &LocalEMVSettlementRequest::kClass},
    RecordClassTable::Row{"TotalCosts", &TotalCostsRequest::kClass},
};

}  // namespace

constinit const RecordClassTable MATCHES_INCOMING{kIncomingRows};
constinit const RecordClassTable MATCHES_OUTGOING_ACTION{kOutgoingActionRows};

constinit const std::array<const RecordClass*, 2> TRANSACTION_START_STOP_REQUESTS{
    &StartTransactionRequest::kClass, &StopTransactionRequest::kClass};

constinit const std::array<const RecordClass*, 9> TRANSACTION_RELATED_MESSAGES{
    &StartTransactionRequest::kClass,   &StopTransactionRequest::kClass,
    &MeterValuesRequest::kClass,        &StartTransactionResponse::kClass,
    &StopTransactionResponse::kClass,   &MeterValuesResponse::kClass,
    &LocalEMVSettlementRequest::kClass, &LocalEMVPreAuthorizationRequest::kClass,
    &TotalCostsRequest::kClass};

// Compares addresses, so base classes do not count: a LocalEMVSettlementRequest is found in
// TRANSACTION_RELATED_MESSAGES through its own entry, and a plain DataTransferRequest is not found
// there.
bool isOwnClassIn(std::span<const RecordClass* const> classes, const Node& record) noexcept {
    return std::ranges::find(classes, &record.recordClass()) != classes.end();
}

}  // namespace ocpp
