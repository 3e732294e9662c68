/*
 * Builds two tables of sample OCPP 1.6 messages, one per direction, and rebuilds them on each
 * call, so callers share no state. Messages sent by the charger are described by code: a row pairs
 * a name and schema id with a factory that creates a record, runs a fill lambda on it and hands it
 * over as a Node. Messages from the central system go the other way: a row holds a parsed JSON
 * payload and the text expected when the resulting record is printed. The small helpers at the top
 * only shorten the rows of the first table.
 */
#include "ocpp16_model/OcppFixtures.hpp"

#include "ocpp/ocpp16/model/Messages.hpp"

namespace ocpp::test {

namespace {

// Printed form of a charge point header whose seven fields are all empty. Only the
// DataTransferResponse row of the central system table ends with it; the other rows there end with
// MessageID alone. The order of the fields is part of the expected text.
constexpr const char* kHeader =
    "chargeBoxIdentity:'', Address:'', To:'', MessageID:'', ReplyTo:'', RelatesTo:'', urn:''";

// Wraps a record type and a fill function into one row. R must be default constructible and
// convertible to Node through its pointer, and Fill must accept an R&. The fill is held by a
// lambda that is not mutable, so it is called as const and a mutable fill lambda would not
// compile. outsideOcpp16 stays empty for ordinary rows and carries a reason for rows whose values
// OCPP 1.6 does not list.
template <class R, class Fill>
ChargerSentFixture sent(std::string name, std::string schemaId, Fill fill,
                        std::string outsideOcpp16 = {}) {
    return {std::move(name), std::move(schemaId),
            [fill]() -> std::unique_ptr<Node> {
                // Runs when the factory is called, not when the table is built. Each call
                // therefore yields a new record, and changing one does not affect the next.
                auto record = std::make_unique<R>();
                fill(*record);
                // The pointer to R converts to a pointer to Node on return, and the caller becomes
                // the sole owner.
                return record;
            },
            std::move(outsideOcpp16)};
}

// Shorthand for answers where only the status is set. The row name is the class name, a space and
// the value, which keeps the several UnlockConnectorResponse rows distinct; repeating a type with
// the same value would repeat the name.
template <class R>
ChargerSentFixture status(std::string schemaId, std::string_view value,
                          std::string outsideOcpp16 = {}) {
    // The lambda keeps the string_view itself, not a copy of its characters, and reads it each
    // time the factory runs. The value must therefore outlive the fixture. The callers here pass
    // string literals, which last for the whole program; a temporary std::string would not.
    return sent<R>(
        std::string(R::kClass.name) + " " + std::string(value), std::move(schemaId),
        [value](R& r) { r.status() = value; }, std::move(outsideOcpp16));
}

using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;

// Builds one sample. All four parameters have the same type, so swapping two of them still
// compiles: keep the order value, measurand, unit, context. The value is text even when it is a
// number, as OCPP 1.6 sends it, for example "125.5" with unit A.
SampledValue sample(std::string_view value, std::string_view measurand, std::string_view unit,
                    std::string_view context) {
    SampledValue sampled;
    sampled.value() = value;
    sampled.measurand() = measurand;
    sampled.unit() = unit;
    sampled.context() = context;
    return sampled;
}

// Groups samples taken at the same moment under one timestamp.
MeterValuesRequest::MeterValueList reading(std::string_view timestamp,
                                           std::vector<SampledValue> values) {
    MeterValuesRequest::MeterValueList list;
    list.timestamp() = timestamp;
    // Setting an empty list first means the result holds exactly the given samples, and no samples
    // give an empty list rather than whatever the field holds by default.
    list.sampledValue() = Value::List{};
    // The vector was taken by value, so its elements belong to this function and can be moved out;
    // their order is kept.
    for (auto& value : values) list.sampledValue().append(std::move(value));
    return list;
}

// Describes a certificate by its hashes through the JSON constructor. Only the serial number
// varies, so two results with different serials look like two certificates of the same issuer.
CertificateHashDataType hashData(std::string_view serial) {
    return CertificateHashDataType(Json{{"hashAlgorithm", "SHA256"},
                                        {"issuerNameHash", "7a4c1c3e"},
                                        {"issuerKeyHash", "9f8e7d6c"},
                                        {"serialNumber", serial}});
}

}  // namespace

// Rows come in three groups: requests the charger starts, its answers to the central system, and
// messages with values beyond OCPP 1.6. A row of the last group must pass the extra reason text,
// since that argument is all that marks it. Several rows may share a schema id to cover different
// field combinations, and the name tells them apart.
std::vector<ChargerSentFixture> chargerSentFixtures() {
    // The elements of a braced list are const, so the vector copies each row out of it. Rows must
    // therefore be copyable, which rules out a fill lambda that captures, say, a unique_ptr.
    std::vector<ChargerSentFixture> fixtures{
        sent<AuthorizeRequest>("Authorize", "urn:Authorize.req",
                               [](auto& r) { r.idTag() = "04A2B3C4D5"; }),
        sent<BootNotificationRequest>("BootNotification", "urn:BootNotification.req",
                                      [](auto& r) {
                                          // Vendor and model are the two fields OCPP requires
                                          // here; the other three are optional.
                                          r.chargePointVendor() = "Zarvel";
                                          r.chargePointModel() = "DC150";
                                          r.chargePointSerialNumber() = "CP-0001";
                                          r.firmwareVersion() = "4.2.0";
                                          r.meterType() = "DCBM";
                                      }),
        sent<BootNotificationRequest>("BootNotification, every field", "urn:BootNotification.req",
                                      [](auto& r) {
                                          // Sets all nine fields, adding chargeBoxSerialNumber,
                                          // iccid, imsi and meterSerialNumber to the row above.
                                          // The iccid and imsi are digits kept as text, within the
                                          // 20 characters OCPP allows.
                                          r.chargePointVendor() = "Zarvel";
                                          r.chargePointModel() = "DC150";
                                          r.chargePointSerialNumber() = "CP-0001";
                                          r.chargeBoxSerialNumber() = "CB-0001";
                                          r.firmwareVersion() = "4.2.0";
                                          r.iccid() = "8949020000000000000";
                                          r.imsi() = "262010000000000";
                                          r.meterType() = "DCBM";
                                          r.meterSerialNumber() = "M-77";
                                      }),
        sent<HeartbeatRequest>("Heartbeat", "urn:Heartbeat.req", [](auto&) {}),
        sent<MeterValuesRequest>(
            "MeterValues", "urn:MeterValues.req",
            [](auto& r) {
                // The transaction rows tell one story: id 1234 starts at 10:00 with 15000 Wh,
                // reads 15230 Wh here at 10:15 and stops at 11:00 with 45000 Wh. Keep these
                // numbers in step when changing one of them.
                r.connectorId() = 1;
                r.transactionId() = 1234;
                r.meterValue() = Value::List{};
                // One reading with four samples, so a single timestamp covers different
                // measurands, units and contexts.
                r.meterValue().append(
                    reading("2024-05-01T10:15:00Z",
                            {sample("15230", SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER,
                                    SampledValue::UNIT_WH, SampledValue::CONTEXT_SAMPLE_PERIODIC),
                             sample("125.5", SampledValue::MEASURAND_CURRENT_IMPORT,
                                    SampledValue::UNIT_A, SampledValue::CONTEXT_SAMPLE_PERIODIC),
                             sample("402.1", SampledValue::MEASURAND_VOLTAGE, SampledValue::UNIT_V,
                                    SampledValue::CONTEXT_TRIGGER),
                             sample("57", SampledValue::MEASURAND_SOC, SampledValue::UNIT_PERCENT,
                                    SampledValue::CONTEXT_SAMPLE_PERIODIC)}));
            }),
        sent<MeterValuesRequest>(
            "MeterValues without transaction", "urn:MeterValues.req",
            [](auto& r) {
                // Connector 0 means the charge point as a whole in OCPP, so there is no
                // transaction to name, and transactionId is left untouched. This covers the record
                // with that optional field unset.
                r.connectorId() = 0;
                r.meterValue() = Value::List{};
                r.meterValue().append(reading(
                    "2024-05-01T10:15:00Z",
                    {sample("22.5", SampledValue::MEASURAND_TEMPERATURE, SampledValue::UNIT_CELSIUS,
                            SampledValue::CONTEXT_SAMPLE_CLOCK)}));
            }),
        sent<StartTransactionRequest>("StartTransaction", "urn:StartTransaction.req",
                                      [](auto& r) {
                                          // The four fields OCPP requires. reservationId is left
                                          // unset here and is covered by the next row.
                                          r.connectorId() = 1;
                                          r.idTag() = "04A2B3C4D5";
                                          r.meterStart() = 15000;
                                          r.timestamp() = "2024-05-01T10:00:00Z";
                                      }),
        sent<StartTransactionRequest>("StartTransaction with reservation",
                                      "urn:StartTransaction.req",
                                      [](auto& r) {
                                          r.connectorId() = 2;
                                          r.idTag() = "04A2B3C4D5";
                                          // Zero is a real meter reading and a required field, so
                                          // it has to be sent and not be mistaken for a missing
                                          // value.
                                          r.meterStart() = 0;
                                          r.reservationId() = 9;
                                          r.timestamp() = "2024-05-01T10:00:00Z";
                                      }),
        sent<StopTransactionRequest>("StopTransaction", "urn:StopTransaction.req",
                                     [](auto& r) {
                                         // No idTag: OCPP makes it optional when a transaction
                                         // stops, and the next row covers the case where it is
                                         // given.
                                         r.transactionId() = 1234;
                                         r.timestamp() = "2024-05-01T11:00:00Z";
                                         r.meterStop() = 45000;
                                         r.reason() = StopTransactionRequest::REASON_LOCAL;
                                     }),
        sent<StopTransactionRequest>(
            "StopTransaction with transaction data", "urn:StopTransaction.req",
            [](auto& r) {
                r.transactionId() = 1234;
                r.idTag() = "04A2B3C4D5";
                r.timestamp() = "2024-05-01T11:00:00Z";
                r.meterStop() = 45000;
                r.reason() = StopTransactionRequest::REASON_EV_DISCONNECTED;
                // The begin and end readings repeat the meter values of the transaction, as text
                // with their own context: "15000" at 10:00 and "45000" at 11:00, the latter equal
                // to the number in meterStop. The difference is 30000 Wh.
                r.transactionData() = Value::List{};
                r.transactionData().append(reading(
                    "2024-05-01T10:00:00Z",
                    {sample("15000", SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER,
                            SampledValue::UNIT_WH, SampledValue::CONTEXT_TRANSACTION_BEGIN)}));
                r.transactionData().append(reading(
                    "2024-05-01T11:00:00Z",
                    {sample("45000", SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER,
                            SampledValue::UNIT_WH, SampledValue::CONTEXT_TRANSACTION_END)}));
            }),
        sent<StatusNotificationRequest>("StatusNotification", "urn:StatusNotification.req",
                                        [](auto& r) {
                                            // A normal state still needs an error code, because
                                            // OCPP requires errorCode in every status
                                            // notification; NoError is the value for it.
                                            r.connectorId() = 1;
                                            r.status() = StatusNotificationRequest::STATUS_CHARGING;
                                            r.errorCode() =
                                                StatusNotificationRequest::ERROR_NO_ERROR;
                                            r.timestamp() = "2024-05-01T10:00:00Z";
                                            r.vendorId() = "Zarvel";
                                            r.vendorErrorCode() = "0";
                                        }),
        sent<StatusNotificationRequest>("StatusNotification faulted", "urn:StatusNotification.req",
                                        [](auto& r) {
                                            // Connector 0 reports a fault of the whole charge
                                            // point. Here info is the optional field that is set,
                                            // while timestamp and the vendor fields are left out,
                                            // the reverse of the row above.
                                            r.connectorId() = 0;
                                            r.status() = StatusNotificationRequest::STATUS_FAULTED;
                                            r.errorCode() =
                                                StatusNotificationRequest::ERROR_INTERNAL_ERROR;
                                            r.info() = "power stack";
                                        }),
        sent<DataTransferRequest>("DataTransfer", "urn:DataTransfer.req",
                                  [](auto& r) {
                                      r.vendorId() = "com.zarvel";
                                      r.messageId() = DataTransferRequest::MESSAGE_ID_RECEIPT;
                                      // The data field of OCPP is plain text, so this JSON is
                                      // assigned as a string. Its quotes have to be escaped when
                                      // the message is written, and it must not turn into a nested
                                      // object.
                                      r.data() = R"({"sessionId":"abc","amount":12.5})";
                                  }),
        sent<DiagnosticsStatusNotificationRequest>(
            "DiagnosticsStatusNotification", "urn:DiagnosticsStatusNotification.req", [](auto&) {}),
        sent<DiagnosticsStatusNotificationRequest>(
            "DiagnosticsStatusNotification uploading", "urn:DiagnosticsStatusNotification.req",
            [](auto& r) { r.status() = DiagnosticsStatusNotificationRequest::STATUS_UPLOADING; }),
        sent<FirmwareStatusNotificationRequest>("FirmwareStatusNotification",
                                                "urn:FirmwareStatusNotification.req", [](auto&) {}),
        sent<FirmwareStatusNotificationRequest>(
            "FirmwareStatusNotification installed", "urn:FirmwareStatusNotification.req",
            [](auto& r) { r.status() = FirmwareStatusNotificationRequest::STATUS_INSTALLED; }),

        // Answers to the central system's requests.
        status<RemoteStartTransactionResponse>("urn:RemoteStartTransaction.conf", "Accepted"),
        status<RemoteStopTransactionResponse>("urn:RemoteStopTransaction.conf", "Rejected"),
        status<ResetResponse>("urn:Reset.conf", "Accepted"),
        status<UnlockConnectorResponse>("urn:UnlockConnector.conf", "Unlocked"),
        status<UnlockConnectorResponse>("urn:UnlockConnector.conf", "UnlockFailed"),
        status<UnlockConnectorResponse>("urn:UnlockConnector.conf", "NotSupported"),
        status<ChangeAvailabilityResponse>("urn:ChangeAvailability.conf", "Scheduled"),
        status<TriggerMessageResponse>("urn:TriggerMessage.conf", "NotImplemented"),
        status<ClearCacheResponse>("urn:ClearCache.conf", "Accepted"),
        status<ChangeConfigurationResponse>("urn:ChangeConfiguration.conf", "RebootRequired"),
        sent<GetConfigurationResponse>("GetConfigurationResponse", "urn:GetConfiguration.conf",
                                       [](auto& r) {
                                           // Entries are appended without assigning a list first,
                                           // unlike meterValue above, so this relies on the field
                                           // accepting append straight after construction.
                                           GetConfigurationResponse::ConfigurationKey heartbeat;
                                           heartbeat.key() = "HeartbeatInterval";
                                           heartbeat.readonly() = false;
                                           heartbeat.value() = "300";
                                           r.configurationKey().append(std::move(heartbeat));
                                           // A key that is known but has no value: value is never
                                           // set, which OCPP permits.
                                           GetConfigurationResponse::ConfigurationKey vendor;
                                           vendor.key() = "ChargePointVendor";
                                           vendor.readonly() = true;
                                           r.configurationKey().append(std::move(vendor));
                                           // The two unknown keys are given in different forms,
                                           // one as an UnknownKey record and one as a bare string.
                                           // Keep both, since together they cover a list that
                                           // mixes the forms.
                                           GetConfigurationResponse::UnknownKey unknown;
                                           unknown.unknownKey() = "NoSuchKey";
                                           r.unknownKey().append(std::move(unknown));
                                           r.unknownKey().append("OtherUnknownKey");
                                       }),
        sent<GetConfigurationResponse>("GetConfigurationResponse, nothing known",
                                       "urn:GetConfiguration.conf", [](auto&) {}),
        status<SendLocalListResponse>("urn:SendLocalList.conf", "VersionMismatch"),
        sent<GetLocalListVersionResponse>("GetLocalListVersionResponse",
                                          "urn:GetLocalListVersion.conf",
                                          [](auto& r) { r.listVersion() = 5; }),
        sent<GetLocalListVersionResponse>("GetLocalListVersionResponse default",
                                          "urn:GetLocalListVersion.conf", [](auto&) {}),
        sent<ReserveNowResponse>("ReserveNowResponse default", "urn:ReserveNow.conf", [](auto&) {}),
        status<ReserveNowResponse>("urn:ReserveNow.conf", "Occupied"),
        sent<CancelReservationResponse>("CancelReservationResponse default",
                                        "urn:CancelReservation.conf", [](auto&) {}),
        status<CancelReservationResponse>("urn:CancelReservation.conf", "Accepted"),
        status<ClearChargingProfileResponse>("urn:ClearChargingProfile.conf", "Unknown"),
        status<GetCompositeScheduleResponse>("urn:GetCompositeSchedule.conf", "Rejected"),
        sent<GetCompositeScheduleResponse>(
            "GetCompositeScheduleResponse with schedule", "urn:GetCompositeSchedule.conf",
            [](auto& r) {
                using Schedule = SetChargingProfileRequest::ChargingProfile::ChargingSchedule;
                r.status() = GetCompositeScheduleResponse::STATUS_ACCEPTED;
                r.connectorId() = 1;
                r.scheduleStart() = "2024-05-01T10:00:00Z";
                // Describes one hour in two steps. The limits are in watts because of the rate
                // unit, and startPeriod counts seconds from the start of the schedule: 11000 W
                // applies from 0 to 1800 s, then 7400.5 W until 3600 s.
                Schedule schedule;
                schedule.duration() = 3600;
                schedule.chargingRateUnit() = Schedule::SCHEDULE_UNIT_W;
                Schedule::ChargingSchedulePeriod first;
                first.startPeriod() = 0;
                first.limit() = 11000.0;
                schedule.chargingSchedulePeriod().append(std::move(first));
                Schedule::ChargingSchedulePeriod second;
                second.startPeriod() = 1800;
                second.limit() = 7400.5;
                // Only the second period names its phases, so the row covers the optional field
                // both set and unset.
                second.numberPhases() = 3;
                schedule.chargingSchedulePeriod().append(std::move(second));
                // The schedule is moved into the record last, when both periods are in it. Further
                // changes would have to be made before this line.
                r.chargingSchedule() = std::move(schedule);
            }),
        status<SetChargingProfileResponse>("urn:SetChargingProfile.conf", "NotSupported"),
        sent<GetDiagnosticsResponse>("GetDiagnosticsResponse", "urn:GetDiagnostics.conf",
                                     [](auto& r) { r.fileName() = "diagnostics-CP-0001.tar.gz"; }),
        sent<GetDiagnosticsResponse>("GetDiagnosticsResponse, no file", "urn:GetDiagnostics.conf",
                                     [](auto&) {}),
        sent<UpdateFirmwareResponse>("UpdateFirmwareResponse", "urn:UpdateFirmware.conf",
                                     [](auto&) {}),
        status<DeleteCertificateResponse>("urn:DeleteCertificate.conf", "NotFound"),
        sent<GetInstalledCertificateIdResponse>(
            "GetInstalledCertificateIdResponse", "urn:GetInstalledCertificateIds.conf",
            [](auto& r) {
                // An accepted answer with two entries that differ only in serial number, so a lost
                // or doubled list element shows up. The row that follows covers the answer without
                // entries.
                r.status() = GetInstalledCertificateIdResponse::STATUS_ACCEPTED;
                r.certificateHashData().append(hashData("01"));
                r.certificateHashData().append(hashData("02"));
            }),
        status<GetInstalledCertificateIdResponse>("urn:GetInstalledCertificateIds.conf",
                                                  "NotFound"),
        status<InstallCertificateResponse>("urn:InstallCertificate.conf", "Rejected"),
        sent<DataTransferResponse>("DataTransferResponse", "urn:DataTransfer.conf",
                                   [](auto& r) {
                                       // Sets data next to the status, which the status helper
                                       // cannot do, hence the full form.
                                       r.status() = DataTransferResponse::STATUS_UNKNOWN_MESSAGE_ID;
                                       r.data() = "unknown message";
                                   }),

        // Values the charger is made to send although OCPP 1.6 does not list them.
        sent<StatusNotificationRequest>(
            "StatusNotification Occupied", "urn:StatusNotification.req",
            [](auto& r) {
                // Connector and error code are ordinary OCPP 1.6 values, so the status is the only
                // thing in this message that falls outside the standard.
                r.connectorId() = 1;
                r.status() = StatusNotificationRequest::STATUS_OCCUPIED;
                r.errorCode() = StatusNotificationRequest::ERROR_NO_ERROR;
            },
            "connector status the charger reports on shutdown when it speaks OCPP 1.5 over JSON"),
        sent<StatusNotificationRequest>(
            "StatusNotification Mode3Error", "urn:StatusNotification.req",
            [](auto& r) {
                // The mirror case: the status is a standard one and only the error code is not.
                r.connectorId() = 1;
                r.status() = StatusNotificationRequest::STATUS_FAULTED;
                r.errorCode() = StatusNotificationRequest::ERROR_MODE_3_ERROR;
            },
            "the charger's own error code for a mode 3 fault"),
        sent<MeterValuesRequest>(
            "MeterValues with the charger's own measurand", "urn:MeterValues.req",
            [](auto& r) {
                r.connectorId() = 1;
                r.meterValue() = Value::List{};
                // The unit is looked up instead of written out, so the row follows the measurand
                // table if that changes. The measurand must have a unit there, because the result
                // is dereferenced directly. The lookup runs when the factory is called, not while
                // the table is being built.
                r.meterValue().append(reading("2024-05-01T10:15:00Z",
                                              {sample("900", SampledValue::MEASURAND_CHARGING_TIME,
                                                      *SampledValue::allowedMeasurandUnit(
                                                          SampledValue::MEASURAND_CHARGING_TIME),
                                                      SampledValue::CONTEXT_SAMPLE_PERIODIC)}));
            },
            "measurands beyond OCPP 1.6 are reported with the unit the measurand table gives them"),
        status<UnlockConnectorResponse>(
            "urn:UnlockConnector.conf", "Accepted",
            "status constant the unlock answer offers besides the OCPP 1.6 ones"),
        status<ClearCacheResponse>(
            "urn:ClearCache.conf", "NotSupported",
            "status constant the clear-cache answer offers besides the OCPP 1.6 ones"),
    };
    return fixtures;
}

// Each row gives a name, a schema id, the payload and the expected printed text. Payloads are
// parsed while the table is built, so a malformed one throws before any row is available. In the
// printed text strings stand in single quotes, numbers do not, and a field absent from the payload
// usually shows as ''. BootNotificationResponse is an exception, with heartbeatInterval:0. Fields
// follow the record's order, not the payload's: UpdateFirmwareRequest prints retries before
// retrieveDate although the JSON has them the other way round.
std::vector<CentralSystemFixture> centralSystemFixtures() {
    // A std::string is needed because the DataTransferResponse row joins it to literals with +,
    // which two plain character pointers do not support. Some rows expect more than a plain echo:
    // a single chargingSchedule object prints as a list of one, the keys of
    // GetConfigurationRequest print without quotes, list item TAG4 has no idTagInfo yet prints one
    // with empty fields, and the line breaks in the certificate print as a backslash and an n.
    // localAuthorizationList in the payload is printed as localAuthorisationList, so the two
    // spellings must stay different.
    const std::string header = kHeader;
    return {
        {"AuthorizeResponse", "urn:Authorize.conf",
         Json::parse(
             R"({"idTagInfo": {"status": "Accepted", "expiryDate": "2024-06-01T00:00:00Z", "parentIdTag": "PARENT1"}})"),
         "{AuthorizeResponse: {idTagInfo:{IdTagInfo: {expiryDate:'2024-06-01T00:00:00Z', "
         "parentIdTag:'PARENT1', "
         "status:'Accepted'}}, MessageID:''}}"},
        {"BootNotificationResponse", "urn:BootNotification.conf",
         Json::parse(
             R"({"status": "Accepted", "currentTime": "2024-05-01T10:00:00Z", "interval": 300})"),
         "{BootNotificationResponse: {status:'Accepted', heartbeatInterval:0, interval:300, "
         "currentTime:'2024-05-01T10:00:00Z', MessageID:''}}"},
        {"CancelReservationRequest", "urn:CancelReservation.req",
         Json::parse(R"({"reservationId": 7})"),
         "{CancelReservationRequest: {reservationId:7, MessageID:''}}"},
        {"ChangeAvailabilityRequest", "urn:ChangeAvailability.req",
         Json::parse(R"({"connectorId": 1, "type": "Inoperative"})"),
         "{ChangeAvailabilityRequest: {connectorId:1, type:'Inoperative', MessageID:''}}"},
        {"ClearCacheRequest", "urn:ClearCache.req", Json::object(),
         "{ClearCacheRequest: {MessageID:''}}"},
        {"ClearChargingProfileRequest", "urn:ClearChargingProfile.req",
         Json::parse(
             R"({"id": 3, "connectorId": 1, "chargingProfilePurpose": "TxProfile", "stackLevel": 2})"),
         "{ClearChargingProfileRequest: {id:3, connectorId:1, chargingProfilePurpose:'TxProfile', "
         "stackLevel:2, "
         "MessageID:''}}"},
        {"ChangeConfigurationRequest", "urn:ChangeConfiguration.req",
         Json::parse(R"({"key": "HeartbeatInterval", "value": "300"})"),
         "{ChangeConfigurationRequest: {key:'HeartbeatInterval', value:'300', MessageID:''}}"},
        {"DeleteCertificateRequest", "urn:DeleteCertificate.req",
         Json::parse(
             R"({"certificateHashData": {"hashAlgorithm": "SHA256", "issuerNameHash": "a1b2",
                         "issuerKeyHash": "c3d4", "serialNumber": "01"}})"),
         "{DeleteCertificateRequest: {certificateHashData:{CertificateHashDataType: "
         "{hashAlgorithm:'SHA256', "
         "issuerNameHash:'a1b2', issuerKeyHash:'c3d4', serialNumber:'01'}}, MessageID:''}}"},
        {"DiagnosticsStatusNotificationResponse", "urn:DiagnosticsStatusNotification.conf",
         Json::object(), "{DiagnosticsStatusNotificationResponse: {MessageID:''}}"},
        {"DataTransferRequest", "urn:DataTransfer.req",
         Json::parse(
             R"({"vendorId": "com.example", "messageId": "TariffInformation", "data": "{\"price\":0.39}"})"),
         "{DataTransferRequest: {Action:'DataTransfer', vendorId:'com.example', "
         "messageId:'TariffInformation', "
         "data:'{\"price\":0.39}', MessageID:''}}"},
        {"DataTransferResponse", "urn:DataTransfer.conf",
         Json::parse(R"({"status": "Accepted", "data": "ok"})"),
         "{DataTransferResponse: {Action:'DataTransferResponse', data:'ok', status:'Accepted', " +
             header + "}}"},
        {"FirmwareStatusNotificationResponse", "urn:FirmwareStatusNotification.conf",
         Json::object(), "{FirmwareStatusNotificationResponse: {MessageID:''}}"},
        {"GetCompositeScheduleRequest", "urn:GetCompositeSchedule.req",
         Json::parse(R"({"connectorId": 1, "duration": 3600, "chargingRateUnit": "W"})"),
         "{GetCompositeScheduleRequest: {connectorId:1, duration:3600, chargingRateUnit:'W', "
         "MessageID:''}}"},
        {"GetConfigurationRequest", "urn:GetConfiguration.req",
         Json::parse(R"({"key": ["HeartbeatInterval", "MeterValueSampleInterval"]})"),
         "{GetConfigurationRequest: {key:[HeartbeatInterval, MeterValueSampleInterval], "
         "MessageID:''}}"},
        {"GetDiagnosticsRequest", "urn:GetDiagnostics.req",
         Json::parse(R"({"location": "ftp://logs.example.com/", "retries": 3, "retryInterval": 60,
                         "startTime": "2024-05-01T00:00:00Z", "stopTime": "2024-05-02T00:00:00Z"})"),
         "{GetDiagnosticsRequest: {location:'ftp://logs.example.com/', retries:3, "
         "retryInterval:60, "
         "startTime:'2024-05-01T00:00:00Z', stopTime:'2024-05-02T00:00:00Z', MessageID:''}}"},
        {"GetInstalledCertificateIdsRequest", "urn:GetInstalledCertificateIds.req",
         Json::parse(R"({"certificateType": "CentralSystemRootCertificate"})"),
         "{GetInstalledCertificateIdsRequest: {certificateType:'CentralSystemRootCertificate', "
         "MessageID:''}}"},
        {"GetLocalListVersionRequest", "urn:GetLocalListVersion.req", Json::object(),
         "{GetLocalListVersionRequest: {MessageID:''}}"},
        {"HeartbeatResponse", "urn:Heartbeat.conf",
         Json::parse(R"({"currentTime": "2024-05-01T10:00:05Z"})"),
         "{HeartbeatResponse: {currentTime:'2024-05-01T10:00:05Z', MessageID:''}}"},
        {"InstallCertificateRequest", "urn:InstallCertificate.req",
         Json::parse(R"({"certificateType": "ManufacturerRootCertificate",
                         "certificate": "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"})"),
         "{InstallCertificateRequest: {certificateType:'ManufacturerRootCertificate', "
         "certificate:'-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----', "
         "MessageID:''}}"},
        {"MeterValuesResponse", "urn:MeterValues.conf", Json::object(),
         "{MeterValuesResponse: {MessageID:''}}"},
        {"RemoteStartTransactionRequest", "urn:RemoteStartTransaction.req",
         Json::parse(
             R"({"connectorId": 2, "idTag": "TAG1", "chargingProfile": {"chargingProfileId": 1,
                         "stackLevel": 0, "chargingProfilePurpose": "TxProfile", "chargingProfileKind": "Relative",
                         "chargingSchedule": {"chargingRateUnit": "A",
                                              "chargingSchedulePeriod": [{"startPeriod": 0, "limit": 16.0}]}}})"),
         "{RemoteStartTransactionRequest: {connectorId:2, idTag:'TAG1', chargingProfile:"
         "{ChargingProfile: {chargingProfileId:1, transactionId:'', stackLevel:0, "
         "chargingProfilePurpose:'TxProfile', chargingProfileKind:'Relative', recurrencyKind:'', "
         "validFrom:'', validTo:'', chargingSchedule:[{ChargingSchedule: {duration:'', "
         "startSchedule:'', chargingRateUnit:'A', chargingSchedulePeriod:["
         "{ChargingSchedulePeriod: {startPeriod:0, limit:16.0, numberPhases:''}}], "
         "minChargingRate:''}}]}}, MessageID:''}}"},
        {"RemoteStopTransactionRequest", "urn:RemoteStopTransaction.req",
         Json::parse(R"({"transactionId": 1234})"),
         "{RemoteStopTransactionRequest: {transactionId:1234, MessageID:''}}"},
        {"ReserveNowRequest", "urn:ReserveNow.req",
         Json::parse(
             R"({"connectorId": 1, "expiryDate": "2024-05-01T11:00:00Z", "idTag": "TAG2", "reservationId": 9})"),
         "{ReserveNowRequest: {connectorId:1, expiryDate:'2024-05-01T11:00:00Z', idTag:'TAG2', "
         "reservationId:9, "
         "parentIdTag:'', MessageID:''}}"},
        {"ResetRequest", "urn:Reset.req", Json::parse(R"({"type": "Hard"})"),
         "{ResetRequest: {type:'Hard', MessageID:''}}"},
        {"SendLocalListRequest", "urn:SendLocalList.req",
         Json::parse(R"({"listVersion": 5, "updateType": "Differential", "localAuthorizationList": [
                          {"idTag": "TAG3", "idTagInfo": {"status": "Accepted", "expiryDate": "2025-01-01T00:00:00Z"}},
                          {"idTag": "TAG4"}]})"),
         "{SendLocalListRequest: {listVersion:5, updateType:'Differential', "
         "localAuthorisationList:["
         "{AuthorisationListItem: {idTag:'TAG3', idTagInfo:{IdTagInfo: "
         "{expiryDate:'2025-01-01T00:00:00Z', "
         "parentIdTag:'', status:'Accepted'}}}}, {AuthorisationListItem: {idTag:'TAG4', "
         "idTagInfo:{IdTagInfo: "
         "{expiryDate:'', parentIdTag:'', status:''}}}}], MessageID:''}}"},
        {"SetChargingProfileRequest", "urn:SetChargingProfile.req",
         Json::parse(
             R"({"connectorId": 1, "csChargingProfiles": {"chargingProfileId": 10, "transactionId": 1234,
                         "stackLevel": 0, "chargingProfilePurpose": "TxProfile", "chargingProfileKind": "Absolute",
                         "validFrom": "2024-05-01T10:00:00Z",
                         "chargingSchedule": {"duration": 7200, "startSchedule": "2024-05-01T10:00:00Z",
                                              "chargingRateUnit": "A",
                                              "chargingSchedulePeriod": [{"startPeriod": 0, "limit": 32.0, "numberPhases": 3},
                                                                         {"startPeriod": 3600, "limit": 16.5}],
                                              "minChargingRate": 6.0}}})"),
         "{SetChargingProfileRequest: {connectorId:1, csChargingProfiles:{ChargingProfile: "
         "{chargingProfileId:10, "
         "transactionId:1234, stackLevel:0, chargingProfilePurpose:'TxProfile', "
         "chargingProfileKind:'Absolute', "
         "recurrencyKind:'', validFrom:'2024-05-01T10:00:00Z', validTo:'', "
         "chargingSchedule:[{ChargingSchedule: "
         "{duration:7200, startSchedule:'2024-05-01T10:00:00Z', chargingRateUnit:'A', "
         "chargingSchedulePeriod:["
         "{ChargingSchedulePeriod: {startPeriod:0, limit:32.0, numberPhases:3}}, "
         "{ChargingSchedulePeriod: "
         "{startPeriod:3600, limit:16.5, numberPhases:''}}], minChargingRate:6.0}}]}}, "
         "MessageID:''}}"},
        {"StartTransactionResponse", "urn:StartTransaction.conf",
         Json::parse(R"({"idTagInfo": {"status": "Accepted"}, "transactionId": 1234})"),
         "{StartTransactionResponse: {idTagInfo:{IdTagInfo: {expiryDate:'', parentIdTag:'', "
         "status:'Accepted'}}, "
         "transactionId:1234, MessageID:''}}"},
        {"StatusNotificationResponse", "urn:StatusNotification.conf", Json::object(),
         "{StatusNotificationResponse: {MessageID:''}}"},
        {"StopTransactionResponse", "urn:StopTransaction.conf",
         Json::parse(R"({"idTagInfo": {"status": "Invalid"}})"),
         "{StopTransactionResponse: {idTagInfo:{IdTagInfo: {expiryDate:'', parentIdTag:'', "
         "status:'Invalid'}}, "
         "MessageID:''}}"},
        {"TriggerMessageRequest", "urn:TriggerMessage.req",
         Json::parse(R"({"requestedMessage": "MeterValues", "connectorId": 1})"),
         "{TriggerMessageRequest: {requestedMessage:'MeterValues', connectorId:1, MessageID:''}}"},
        {"UnlockConnectorRequest", "urn:UnlockConnector.req", Json::parse(R"({"connectorId": 1})"),
         "{UnlockConnectorRequest: {connectorId:1, MessageID:''}}"},
        {"UpdateFirmwareRequest", "urn:UpdateFirmware.req",
         Json::parse(
             R"({"location": "https://fw.example.com/fw.bin", "retrieveDate": "2024-05-01T12:00:00Z",
                         "retries": 2})"),
         "{UpdateFirmwareRequest: {location:'https://fw.example.com/fw.bin', retries:2, "
         "retrieveDate:'2024-05-01T12:00:00Z', retryInterval:'', MessageID:''}}"},
    };
}

}  // namespace ocpp::test
