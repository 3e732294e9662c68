// Every record class at construction: field order, start values, Action, header fields, as the
// text form shows them; a parameter map given to the constructor changes nothing.

#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ocpp {
namespace {

// Builds a table with one row per record class, runs three tests over it, then checks single
// points by hand in three more. row() makes each entry; the helpers around it choose the header
// part, and answer() also puts the Action in front. A row holds factories instead of records, so
// each test works on fresh objects. The expected text is compared exactly, so a field that is
// added, moved or given another start value in a record class needs the same change in rows().
const std::string kHeader =
    "chargeBoxIdentity:'', Address:'', To:'', MessageID:'', ReplyTo:'', RelatesTo:'', urn:''";
// The text of an IdTagInfo held in another record's field. It carries its own class name and
// braces, so it has to stay equal to what row() builds for the nested IdTagInfo row.
const std::string kIdTagInfo = "{IdTagInfo: {expiryDate:'', parentIdTag:'', status:''}}";

// The factories return the Node base, which lets one table hold unrelated classes. name is used
// for the failure trace only, and expected is the whole toString() result, outer braces included.
struct DefaultRow {
    std::string name;
    std::function<std::unique_ptr<Node>()> plain;
    std::function<std::unique_ptr<Node>()> withParams;
    std::string expected;
};

// A map that names many fields, as a payload would.
Json someParams() {
    // Each value differs from the start value of the field it names, so a constructor that read
    // the map would be noticed: UpdateFirmwareRequest would hold retries 5 in place of 0, and
    // GetLocalListVersionResponse listVersion 2 in place of 0.
    return Json{{"status", "Accepted"}, {"idTag", "TAG"},   {"connectorId", 3}, {"key", "K"},
                {"value", "V"},         {"listVersion", 2}, {"retries", 5},     {"type", "Hard"},
                {"Action", "X"},        {"MessageID", "m1"}};
}

// Makes the row for class R from its own fields and its header fields. The trace uses
// qualifiedName, but the expected text uses the short name, because toString() shows a nested
// record as IdTagInfo and not as AuthorizeResponse::IdTagInfo.
template <class R>
DefaultRow row(std::string own, const std::string& header) {
    // The comma goes in only when both parts exist. "currentTime:''" with "MessageID:''" gives
    // "currentTime:'', MessageID:''", while an empty part returns the other one unchanged; a stray
    // comma would break the exact comparison.
    std::string fields = own.empty() ? header : header.empty() ? own : own + ", " + header;
    std::function<std::unique_ptr<Node>()> withParams = [] {
        return std::make_unique<R>(someParams());
    };
    // The lambda above is compiled for Error too, so Error must accept a Json argument even though
    // that lambda is replaced before anything calls it. For Error both factories therefore build
    // the same default record, with an empty traceback.
    if constexpr (std::is_same_v<R, Error>)
        withParams = [] { return std::make_unique<R>(); };  // takes a traceback
    return {std::string(R::kClass.qualifiedName), [] { return std::make_unique<R>(); }, withParams,
            "{" + std::string(R::kClass.name) + ": {" + fields + "}}"};
}

// Own fields come first and the seven header fields last, the order in which the text form lists
// them.
template <class R>
DefaultRow sentByCharger(std::string own) {
    return row<R>(std::move(own), kHeader);
}
// The header here is a single field. With an empty own part, as for ClearCacheRequest, MessageID
// is all that stands between the inner braces.
template <class R>
DefaultRow sentByCentralSystem(std::string own) {
    return row<R>(std::move(own), "MessageID:''");
}
// Records held inside other records have no header fields, so the empty header makes row() use the
// own part alone.
template <class R>
DefaultRow nested(std::string own) {
    return row<R>(std::move(own), "");
}
// Answers carry their full class name as Action, unlike the charger's requests, whose Action drops
// the ending: 'ResetResponse' here, but 'Heartbeat' for HeartbeatRequest. The default own part
// fits answers that hold just a status; passing "" leaves Action followed directly by the header,
// as for UpdateFirmwareResponse.
template <class R>
DefaultRow answer(std::string own = "status:''") {
    return sentByCharger<R>("Action:'" + std::string(R::kClass.name) + "'" +
                            (own.empty() ? "" : ", " + own));
}

using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;
using ChargingProfile = SetChargingProfileRequest::ChargingProfile;
using ChargingSchedule = ChargingProfile::ChargingSchedule;

// A class takes part in the three table tests only if it is listed here, so a new record class
// needs a row of its own. The order of the rows has no effect on the results.
std::vector<DefaultRow> rows() {
    // The text shows the kind of a start value as well as its content: '' is empty text, 0 an
    // integer, [] an empty list and None the none value. Writing one for another fails the
    // comparison, even where both would mean "not set" to a reader.
    std::vector<DefaultRow> r{
        sentByCharger<ChargeboxMessage>(""),
        sentByCentralSystem<CentralSystemMessage>(""),
        sentByCharger<Error>(
            "Action:'Error', ErrorCode:'', ErrorDescription:'', ErrorDetails:'', traceback:''"),
        sentByCharger<AuthorizeRequest>("Action:'Authorize', idTag:''"),
        sentByCentralSystem<AuthorizeResponse>("idTagInfo:" + kIdTagInfo),
        nested<AuthorizeResponse::IdTagInfo>("expiryDate:'', parentIdTag:'', status:''"),
        sentByCharger<BootNotificationRequest>(
            "Action:'BootNotification', chargePointVendor:'', chargePointModel:'', "
            "chargePointSerialNumber:'', "
            "chargeBoxSerialNumber:'', firmwareVersion:'', iccid:'', imsi:'', meterType:'', "
            "meterSerialNumber:''"),
        sentByCentralSystem<BootNotificationResponse>(
            "status:'', heartbeatInterval:0, interval:0, currentTime:''"),
        sentByCharger<HeartbeatRequest>("Action:'Heartbeat'"),
        sentByCentralSystem<HeartbeatResponse>("currentTime:''"),
        sentByCharger<MeterValuesRequest>(
            "Action:'MeterValues', connectorId:'', transactionId:'', values:'', meterValue:''"),
        nested<MeterValuesRequest::MeterValueList>("value:'', sampledValue:'', timestamp:''"),
        nested<SampledValue>("value:'', context:'', measurand:'', unit:''"),
        sentByCentralSystem<MeterValuesResponse>(""),
        sentByCharger<StartTransactionRequest>(
            "Action:'StartTransaction', connectorId:'', idTag:'', meterStart:'', reservationId:'', "
            "timestamp:''"),
        sentByCentralSystem<StartTransactionResponse>("idTagInfo:" + kIdTagInfo +
                                                      ", transactionId:''"),
        sentByCharger<StopTransactionRequest>(
            "Action:'StopTransaction', transactionId:'', idTag:'', timestamp:'', "
            "meterStop:'', reason:'', transactionData:''"),
        sentByCentralSystem<StopTransactionResponse>("idTagInfo:" + kIdTagInfo),
        sentByCharger<StatusNotificationRequest>(
            "Action:'StatusNotification', connectorId:'', status:'', "
            "errorCode:'', info:'', timestamp:'', vendorId:'', "
            "vendorErrorCode:'0000000000'"),
        sentByCentralSystem<StatusNotificationResponse>(""),
        // Built as a central-system message: MessageID is its only header field.
        sentByCentralSystem<DataTransferRequest>(
            "Action:'DataTransfer', vendorId:'', messageId:'', data:''"),
        // Built as a charge-point message: all seven header fields.
        answer<DataTransferResponse>("data:'', status:''"),
        sentByCentralSystem<RemoteStartTransactionRequest>("connectorId:'', idTag:'', chargingProfile:''"),
        sentByCentralSystem<RemoteStopTransactionRequest>("transactionId:''"),
        sentByCentralSystem<ResetRequest>("type:''"),
        sentByCentralSystem<UnlockConnectorRequest>("connectorId:''"),
        sentByCentralSystem<ChangeAvailabilityRequest>("connectorId:'', type:''"),
        sentByCentralSystem<TriggerMessageRequest>("requestedMessage:'', connectorId:''"),
        sentByCentralSystem<ClearCacheRequest>(""),
        answer<RemoteStartTransactionResponse>(),
        answer<RemoteStopTransactionResponse>(),
        answer<ResetResponse>(),
        answer<UnlockConnectorResponse>(),
        answer<ChangeAvailabilityResponse>(),
        answer<TriggerMessageResponse>(),
        answer<ClearCacheResponse>(),
        sentByCentralSystem<ChangeConfigurationRequest>("key:'', value:''"),
        answer<ChangeConfigurationResponse>(),
        sentByCentralSystem<GetConfigurationRequest>("key:[]"),
        answer<GetConfigurationResponse>("configurationKey:[], unknownKey:[]"),
        nested<GetConfigurationResponse::ConfigurationKey>("key:'', readonly:'', value:''"),
        nested<GetConfigurationResponse::UnknownKey>("unknownKey:''"),
        sentByCentralSystem<SendLocalListRequest>(
            "listVersion:'', updateType:'', localAuthorisationList:[]"),
        nested<SendLocalListRequest::AuthorisationListItem>("idTag:'', idTagInfo:" + kIdTagInfo),
        sentByCentralSystem<GetLocalListVersionRequest>(""),
        sentByCentralSystem<ReserveNowRequest>(
            "connectorId:'', expiryDate:'', idTag:'', reservationId:'', parentIdTag:''"),
        sentByCentralSystem<CancelReservationRequest>("reservationId:''"),
        answer<SendLocalListResponse>(),
        answer<GetLocalListVersionResponse>("listVersion:0"),
        answer<ReserveNowResponse>("status:'Rejected'"),
        answer<CancelReservationResponse>("status:'Rejected'"),
        sentByCentralSystem<ClearChargingProfileRequest>(
            "id:'', connectorId:'', chargingProfilePurpose:'', stackLevel:''"),
        answer<ClearChargingProfileResponse>(),
        sentByCentralSystem<GetCompositeScheduleRequest>(
            "connectorId:'', duration:'', chargingRateUnit:''"),
        answer<GetCompositeScheduleResponse>(
            "status:'', connectorId:'', scheduleStart:'', chargingSchedule:[]"),
        sentByCentralSystem<SetChargingProfileRequest>("connectorId:0, csChargingProfiles:''"),
        nested<ChargingProfile>(
            "chargingProfileId:'', transactionId:'', stackLevel:'', chargingProfilePurpose:'', "
            "chargingProfileKind:'', recurrencyKind:'', validFrom:'', validTo:'', "
            "chargingSchedule:[]"),
        nested<ChargingSchedule>("duration:'', startSchedule:'', chargingRateUnit:'', "
                                 "chargingSchedulePeriod:[], minChargingRate:''"),
        nested<ChargingSchedule::ChargingSchedulePeriod>(
            "startPeriod:'', limit:'', numberPhases:''"),
        answer<SetChargingProfileResponse>(),
        sentByCharger<DiagnosticsStatusNotificationRequest>(
            "Action:'DiagnosticsStatusNotification', status:'UploadFailed'"),
        sentByCentralSystem<DiagnosticsStatusNotificationResponse>(""),
        sentByCharger<FirmwareStatusNotificationRequest>(
            "Action:'FirmwareStatusNotification', status:'Idle'"),
        sentByCentralSystem<FirmwareStatusNotificationResponse>(""),
        sentByCentralSystem<GetDiagnosticsRequest>(
            "location:'', retries:'', retryInterval:'', startTime:'', stopTime:''"),
        answer<GetDiagnosticsResponse>("fileName:''"),
        sentByCentralSystem<UpdateFirmwareRequest>(
            "location:'', retries:0, retrieveDate:'', retryInterval:''"),
        answer<UpdateFirmwareResponse>(""),
        sentByCentralSystem<DeleteCertificateRequest>("certificateHashData:None"),
        answer<DeleteCertificateResponse>(),
        sentByCentralSystem<GetInstalledCertificateIdsRequest>("certificateType:''"),
        answer<GetInstalledCertificateIdResponse>("status:'', certificateHashData:[]"),
        sentByCentralSystem<InstallCertificateRequest>("certificateType:'', certificate:''"),
        answer<InstallCertificateResponse>(),
        sentByCentralSystem<LocalEMVPreAuthorizationRequest>(
            "transactionId:None, paymentData:None, Action:'DataTransfer', vendorId:'', messageId:'', "
            "data:''"),
    };
    return r;
}

// One string comparison covers class name, field order, start values and header. EXPECT lets the
// loop go on after a mismatch, so a single run reports all the rows that differ, each under its
// qualified name.
TEST(OcppRecordDefaults, EveryClassStartsWithItsFieldsInOrder) {
    for (const auto& r : rows()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.plain()->toString(), r.expected);
    }
}

// Every field, the header fields of the bases included, is found by its name; a name one byte
// longer is not (a class's table of name lengths refuses names before its rows are read).
TEST(OcppRecordDefaults, EveryFieldIsFoundByItsNameAndNoLongerName) {
    for (const auto& r : rows()) {
        SCOPED_TRACE(r.name);
        // The record is kept in a variable for the whole loop, because the names and values being
        // walked and the pointers returned by find() are used while it runs.
        const std::unique_ptr<Node> record = r.plain();
        for (const auto& [name, value] : record->fields()) {
            const Value* found = record->find(name);
            // This has to be an ASSERT: the next check dereferences the pointer, and a null one
            // must end the test first.
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(*found, value) << name;
            // One extra byte that no field name contains: "status" is found, "status\x01" must
            // give null. This catches a lookup that compares only the leading part of a name.
            EXPECT_EQ(record->find(std::string(name) + '\x01'), nullptr) << name;
        }
        // Seventy characters is far beyond the longest field name in the table, so this tries a
        // length that no class can have an entry for.
        EXPECT_EQ(record->find(std::string(70, 'x')), nullptr);
    }
}

TEST(OcppRecordDefaults, AParameterMapGivenToTheConstructorChangesNothing) {
    for (const auto& r : rows()) {
        SCOPED_TRACE(r.name);
        // Compares the records themselves and not their text. If they differ, PrintTo writes both
        // in their readable form.
        EXPECT_EQ(*r.withParams(), *r.plain());
    }
}

// Pins the start values whose kind callers can trip over, since the same field name may start
// differently from class to class.
TEST(OcppRecordDefaults, StartValuesKeepTheirKind) {
    // Integer fields start as empty text, not 0, unless the class says otherwise.
    EXPECT_EQ(StatusNotificationRequest().connectorId(), "");
    // Empty text does not compare equal to the integer 0, so a connectorId that was never set
    // cannot pass for connector 0.
    EXPECT_FALSE(StatusNotificationRequest().connectorId() == 0);
    // The exceptions: connectorId starts at 0 in this class but empty in
    // StatusNotificationRequest. In the same way retries is 0 for UpdateFirmwareRequest and empty
    // for GetDiagnosticsRequest, and listVersion is 0 in the answer and empty in
    // SendLocalListRequest.
    EXPECT_EQ(SetChargingProfileRequest().connectorId(), 0);
    EXPECT_EQ(UpdateFirmwareRequest().retries(), 0);
    EXPECT_EQ(GetDiagnosticsRequest().retries(), "");
    EXPECT_EQ(GetLocalListVersionResponse().listVersion(), 0);
    EXPECT_EQ(SendLocalListRequest().listVersion(), "");
    // None is a third kind of start value, apart from both empty text and 0, and is asked for with
    // isNone().
    EXPECT_TRUE(DeleteCertificateRequest().certificateHashData().isNone());
    EXPECT_EQ(BootNotificationResponse().interval(), 0);
    EXPECT_EQ(BootNotificationResponse().heartbeatInterval(), 0);
}

// Changes one record and looks at another of the same class. Start values shared between objects,
// such as one common empty list, would let the change show up in the second record.
TEST(OcppRecordDefaults, RecordsOwnTheirListsAndNestedRecords) {
    GetConfigurationResponse first;
    GetConfigurationResponse second;
    first.configurationKey().append(GetConfigurationResponse::ConfigurationKey());
    EXPECT_EQ(first.configurationKey().list().size(), 1U);
    EXPECT_TRUE(second.configurationKey().list().empty());

    GetInstalledCertificateIdResponse a;
    const GetInstalledCertificateIdResponse b;
    a.certificateHashData().append(CertificateHashDataType());
    EXPECT_TRUE(b.certificateHashData().list().empty());

    SendLocalListRequest::AuthorisationListItem one;
    const SendLocalListRequest::AuthorisationListItem two;
    // status() gives access to the stored value, so the assignment reaches into the nested record
    // of one and must leave two as it was built.
    one.idTagInfo().status() = "Blocked";
    EXPECT_EQ(two.idTagInfo().status(), "");

    // A copy is a record of its own.
    AuthorizeResponse original;
    // The copy has to include the nested IdTagInfo. If both records pointed to the same one,
    // "Accepted" would also appear in original.
    AuthorizeResponse copy = original;
    copy.idTagInfo().status() = "Accepted";
    EXPECT_EQ(original.idTagInfo().status(), "");
}

TEST(OcppRecordDefaults, ClassNamesAndBases) {
    EXPECT_EQ(AuthorizeResponse::IdTagInfo::kClass.name, "IdTagInfo");
    EXPECT_EQ(AuthorizeResponse::IdTagInfo::kClass.qualifiedName, "AuthorizeResponse::IdTagInfo");
    // The answer's class name has Id without the s, while its request is
    // GetInstalledCertificateIdsRequest. Code that derives one name from the other has to allow
    // for this.
    EXPECT_EQ(GetInstalledCertificateIdResponse().Action(), "GetInstalledCertificateIdResponse");

    const DataTransferRequest request;
    // Both DataTransfer records count as instances of the central-system base, and the request of
    // the charge-point base too, yet their header fields differ. Being a ChargeboxMessage
    // therefore does not prove that chargeBoxIdentity exists; has() answers that.
    EXPECT_TRUE(isInstance<CentralSystemMessage>(request));
    EXPECT_TRUE(isInstance<ChargeboxMessage>(request));
    EXPECT_FALSE(request.has("chargeBoxIdentity"));
    const DataTransferResponse response;
    EXPECT_TRUE(isInstance<CentralSystemMessage>(response));
    EXPECT_TRUE(response.has("chargeBoxIdentity"));

    // Ordinary messages belong to one side only: a ResetRequest is no ChargeboxMessage and a
    // ResetResponse no CentralSystemMessage.
    EXPECT_FALSE(isInstance<ChargeboxMessage>(ResetRequest()));
    EXPECT_FALSE(isInstance<CentralSystemMessage>(ResetResponse()));
    // isOwnClass() wants the exact class, where isInstance() also accepts derived ones. A
    // ResetRequest is thus not CentralSystemMessage's own class, although it is built on that
    // base.
    EXPECT_TRUE(isOwnClass<CentralSystemMessage>(CentralSystemMessage()));
    EXPECT_FALSE(isOwnClass<CentralSystemMessage>(ResetRequest()));
}

}  // namespace
}  // namespace ocpp
