// setBody of the records the central system sends: status and data transfer, remote control,
// configuration, local list and reservation, smart charging, firmware, certificates.

#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

namespace ocpp {
namespace {

using Kind = MessageError::Kind;

template <class F>
std::optional<Kind> errorKind(F&& f) {
    try {
        f();
    } catch (const MessageError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(OcppStatusNotification, Constants) {
    EXPECT_EQ(StatusNotificationRequest::STATUS_FAULTED, "Faulted");
    EXPECT_EQ(StatusNotificationRequest::STATUS_OCCUPIED, "Occupied");
    EXPECT_EQ(StatusNotificationRequest::ERROR_MODE_3_ERROR, "Mode3Error");
    EXPECT_EQ(StatusNotificationRequest::ERROR_INTERNAL_ERROR, "InternalError");
}

TEST(OcppDataTransfer, SetBodyTakesTheThreeFieldsWithNoneForMissingKeys) {
    struct Case {
        std::string name;
        Json payload;
        std::string fields;
    };
    const std::vector<Case> cases{
        {"no value", Json(), "vendorId:'', messageId:'', data:''"},
        {"vendor only", Json{{"vendorId", "V"}}, "vendorId:'V', messageId:None, data:None"},
        {"empty map", Json::object(), "vendorId:None, messageId:None, data:None"},
        {"data object kept",
         Json{{"vendorId", "V"}, {"messageId", "M"}, {"data", {{"k", 1}}}, {"extra", 2}},
         "vendorId:'V', messageId:'M', data:{'k': 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataTransferRequest request;
        request.setBody(c.payload);
        EXPECT_EQ(request.toString(),
                  "{DataTransferRequest: {Action:'DataTransfer', " + c.fields + ", MessageID:''}}");
    }
    DataTransferRequest request;
    EXPECT_TRUE(errorKind([&] { request.setBody(Json::array({1})); }));
    EXPECT_EQ(request, DataTransferRequest());
}

TEST(OcppDataTransfer, TheResponseIsFilledByTheFieldCopy) {
    DataTransferResponse response;
    response.setBody(Json{{"status", "Rejected"}, {"data", Json::array({1, 2})}});
    EXPECT_EQ(response.status(), "Rejected");
    EXPECT_EQ(response.data(), Json::array({1, 2}));
    EXPECT_EQ(response.Action(), "DataTransferResponse");
}

TEST(OcppRemoteControl, ConstantsAndTheTriggerEnumeration) {
    using Enum = TriggerMessageRequest::RequestMessageEnum;
    EXPECT_EQ(Enum::MEMBERS.size(), 6U);
    EXPECT_EQ(Enum::fromValue("MeterValues"), Enum::REQ_METER_VALUES);
    EXPECT_EQ(Enum::value(Enum::REQ_DIAGNOSTICS_STATUS_NOTIFICATION),
              "DiagnosticsStatusNotification");
    EXPECT_EQ(Enum::fromValue("StartTransaction"), std::nullopt);
    EXPECT_EQ(Enum::DESCRIPTION, "possible values for requestedMessage");
    EXPECT_EQ(ResetRequest::TYPE_HARD, "Hard");
    EXPECT_EQ(ChangeAvailabilityRequest::TYPE_INOPERATIVE, "Inoperative");
    EXPECT_EQ(UnlockConnectorResponse::STATUS_UNLOCK_FAILED, "UnlockFailed");
    EXPECT_EQ(UnlockConnectorResponse::STATUS_REJECTED, "Rejected");
    EXPECT_EQ(TriggerMessageResponse::STATUS_NOT_IMPLEMENTED, "NotImplemented");
    EXPECT_EQ(ClearCacheResponse::STATUS_NOT_SUPPORTED, "NotSupported");
}

TEST(OcppConfiguration, GetConfigurationTurnsAnyKeyIntoAList) {
    struct Case {
        std::string name;
        Json payload;
        Json key;
    };
    const std::vector<Case> cases{
        {"two names", Json{{"key", {"A", "B"}}}, Json::array({"A", "B"})},
        {"one name as text", Json{{"key", "A"}}, Json::array({"A"})},
        {"empty map", Json::object(), Json::array({nullptr})},
        {"a map under key", Json{{"key", {{"a", 1}}}}, Json::array({Json{{"a", 1}}})},
        {"an empty list", Json{{"key", Json::array()}}, Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetConfigurationRequest request;
        request.setBody(c.payload);
        EXPECT_EQ(request.key(), c.key);
    }
    GetConfigurationRequest request;
    request.setBody(Json());
    EXPECT_EQ(request.key(), Value::List{});
    EXPECT_TRUE(errorKind([&] { request.setBody("key"); }));
    request.setBody(Json{{"key", {"A"}}, {"MessageID", "m"}});
    EXPECT_EQ(request.MessageID(), "");  // nothing but the key is read
}

TEST(OcppConfiguration, ChangeConfigurationIsFilledByTheFieldCopy) {
    ChangeConfigurationRequest request;
    request.setBody(Json{{"key", "MeterValueSampleInterval"}});
    EXPECT_EQ(request.key(), "MeterValueSampleInterval");
    EXPECT_EQ(request.value(), "");
}

TEST(OcppLocalList, SetBodyBuildsOneItemPerEntryUnderEitherSpelling) {
    const char* entries =
        R"([{"idTag": "A", "idTagInfo": {"status": "Accepted", "parentIdTag": "G"}},
                              {"idTag": "B", "idTagInfo": {"status": "Blocked"}}])";
    for (const char* key : {"localAuthorizationList", "localAuthorisationList"}) {
        SCOPED_TRACE(key);
        SendLocalListRequest request;
        request.setBody(
            Json{{"listVersion", 3}, {"updateType", "Full"}, {key, Json::parse(entries)}});
        EXPECT_EQ(request.listVersion(), 3);
        EXPECT_EQ(request.updateType(), "Full");
        const auto& items = request.localAuthorisationList().list();
        ASSERT_EQ(items.size(), 2U);
        const auto& first = items[0].as<SendLocalListRequest::AuthorisationListItem>();
        EXPECT_EQ(first.idTag(), "A");
        EXPECT_EQ(first.idTagInfo().status(), "Accepted");
        EXPECT_EQ(first.idTagInfo().parentIdTag(), "G");
        EXPECT_EQ(items[1].as<SendLocalListRequest::AuthorisationListItem>().idTagInfo().status(),
                  "Blocked");
        EXPECT_FALSE(request.has("localAuthorizationList"));
    }
}

TEST(OcppLocalList, SpellingPrecedenceAndEmptyLists) {
    struct Case {
        std::string name;
        Json payload;
        std::size_t items;
    };
    const std::vector<Case> cases{
        {"both keys: the s spelling wins even when empty",
         Json::parse(
             R"({"localAuthorisationList": [], "localAuthorizationList": [{"idTag": "A"}]})"),
         0},
        {"neither key", Json::parse(R"({"listVersion": 1})"), 0},
        {"an empty map counts as no entries", Json::parse(R"({"localAuthorizationList": {}})"), 0},
        {"an empty text counts as no entries", Json::parse(R"({"localAuthorizationList": ""})"), 0},
        {"entry without idTagInfo", Json::parse(R"({"localAuthorizationList": [{"idTag": "A"}]})"),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendLocalListRequest request;
        request.setBody(c.payload);
        EXPECT_EQ(request.localAuthorisationList().list().size(), c.items);
    }
    SendLocalListRequest request;
    request.setBody(Json::parse(R"({"localAuthorizationList": [{"idTag": "A"}]})"));
    EXPECT_EQ(request.localAuthorisationList()
                  .list()[0]
                  .as<SendLocalListRequest::AuthorisationListItem>()
                  .idTagInfo(),
              AuthorizeResponse::IdTagInfo());
}

TEST(OcppLocalList, AFailingEntryStopsTheFill) {
    for (const char* payload :
         {"null", "[]", R"({"localAuthorizationList": 5})",
          R"({"localAuthorizationList": {"idTag": "A"}})", R"({"localAuthorizationList": "AB"})"}) {
        SCOPED_TRACE(payload);
        SendLocalListRequest request;
        EXPECT_TRUE(errorKind([&] { request.setBody(Json::parse(payload)); }));
    }
    SendLocalListRequest request;
    EXPECT_TRUE(errorKind([&] {
        request.setBody(
            Json::parse(R"({"localAuthorizationList": [{"idTag": "A"}, "B", {"idTag": "C"}]})"));
    }));
    const auto& slots = request.localAuthorisationList().list();
    ASSERT_EQ(slots.size(), 3U);
    EXPECT_TRUE(slots[0].isRecord());
    EXPECT_TRUE(slots[1].isNone());
    EXPECT_TRUE(slots[2].isNone());
}

TEST(OcppReservation, StartValuesAndFill) {
    EXPECT_EQ(ReserveNowResponse().status(), ReserveNowResponse::STATUS_REJECTED);
    EXPECT_EQ(CancelReservationResponse().status(), "Rejected");
    EXPECT_EQ(SendLocalListResponse().status(), "");
    ReserveNowRequest request;
    request.setBody(Json::parse(
        R"({"connectorId": 1, "expiryDate": "2024-05-01T11:00:00Z", "idTag": "T", "reservationId": 4})"));
    EXPECT_EQ(request.parentIdTag(), "");
    EXPECT_EQ(request.reservationId(), 4);
}

using ChargingProfile = SetChargingProfileRequest::ChargingProfile;
using ChargingSchedule = ChargingProfile::ChargingSchedule;

TEST(OcppSmartCharging, SchedulesAndPeriodsAreAlwaysListsOfRecords) {
    struct Case {
        std::string name;
        const char* schedule;  // value under "chargingSchedule", or null for no key
        std::size_t schedules;
    };
    const std::vector<Case> cases{
        {"no key", nullptr, 0},
        {"one object",
         R"({"chargingRateUnit": "A", "chargingSchedulePeriod": {"startPeriod": 0, "limit": 10}})",
         1},
        {"a list of two", R"([{"chargingRateUnit": "A"}, {"chargingRateUnit": "W"}])", 2},
        {"an empty object", "{}", 0},
        {"an empty list", "[]", 0},
        {"an empty text", R"("")", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json profile{{"chargingProfileId", 1}, {"stackLevel", 0}};
        if (c.schedule != nullptr) profile["chargingSchedule"] = Json::parse(c.schedule);
        SetChargingProfileRequest request;
        request.setBody(Json{{"connectorId", 1}, {"csChargingProfiles", profile}});
        const auto& built = request.csChargingProfiles().as<ChargingProfile>();
        EXPECT_EQ(built.chargingProfileId(), 1);
        ASSERT_EQ(built.chargingSchedule().list().size(), c.schedules);
        for (const auto& schedule : built.chargingSchedule().list()) {
            EXPECT_NO_THROW(schedule.as<ChargingSchedule>().chargingSchedulePeriod().list());
        }
    }
}

TEST(OcppSmartCharging, PeriodsKeepPayloadOrderAndASecondFillDuplicatesNothing) {
    const Json payload =
        Json::parse(R"({"connectorId": 2, "csChargingProfiles": {"chargingSchedule": {
        "chargingSchedulePeriod": [{"startPeriod": 0, "limit": 16.0}, {"startPeriod": 600, "limit": 8.5, "numberPhases": 1}]}}})");
    SetChargingProfileRequest request;
    request.setBody(payload);
    request.setBody(payload);
    const auto& profile = request.csChargingProfiles().as<ChargingProfile>();
    ASSERT_EQ(profile.chargingSchedule().list().size(), 1U);
    const auto& periods =
        profile.chargingSchedule().list()[0].as<ChargingSchedule>().chargingSchedulePeriod().list();
    ASSERT_EQ(periods.size(), 2U);
    const auto& second = periods[1].as<ChargingSchedule::ChargingSchedulePeriod>();
    EXPECT_EQ(second.startPeriod(), 600);
    EXPECT_EQ(second.limit(), 8.5);
    EXPECT_EQ(second.numberPhases(), 1);
    EXPECT_EQ(periods[0].as<ChargingSchedule::ChargingSchedulePeriod>().numberPhases(), "");
}

TEST(OcppSmartCharging, AMissingProfileStillGivesAProfileRecord) {
    SetChargingProfileRequest request;
    request.setBody(Json{{"connectorId", 1}});
    EXPECT_EQ(request.csChargingProfiles().as<ChargingProfile>(), ChargingProfile());
    EXPECT_EQ(request.connectorId(), 1);
}

TEST(OcppSmartCharging, MalformedProfilesAreErrors) {
    struct Case {
        std::string name;
        const char* payload;
    };
    const std::vector<Case> cases{
        {"payload no map", "[]"},
        {"profile no value", R"({"csChargingProfiles": null})"},
        {"profile a list", R"({"csChargingProfiles": [1]})"},
        {"schedule no value", R"({"csChargingProfiles": {"chargingSchedule": null}})"},
        {"schedule a number", R"({"csChargingProfiles": {"chargingSchedule": 3}})"},
        {"schedule a text", R"({"csChargingProfiles": {"chargingSchedule": "abc"}})"},
        {"schedule element no map", R"({"csChargingProfiles": {"chargingSchedule": [1]}})"},
        {"period element a text",
         R"({"csChargingProfiles": {"chargingSchedule": {"chargingSchedulePeriod": ["x"]}}})"},
        {"period list a number",
         R"({"csChargingProfiles": {"chargingSchedule": {"chargingSchedulePeriod": 0}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetChargingProfileRequest request;
        EXPECT_TRUE(errorKind([&] { request.setBody(Json::parse(c.payload)); }));
    }
    // The profile already stored stays as far as it was filled.
    SetChargingProfileRequest request;
    EXPECT_TRUE(errorKind([&] {
        request.setBody(Json::parse(
            R"({"csChargingProfiles": {"stackLevel": 3, "chargingSchedule": [{}, 7]}})"));
    }));
    const auto& profile = request.csChargingProfiles().as<ChargingProfile>();
    EXPECT_EQ(profile.stackLevel(), 3);
    EXPECT_EQ(profile.chargingSchedule().list().size(), 1U);
}

TEST(OcppSmartCharging, ConstantsStayPerClass) {
    EXPECT_EQ(ClearChargingProfileRequest::CHARGING_PROFILE_PURPOSE_TX_DEFAULT_PROFILE,
              "TxDefaultProfile");
    EXPECT_EQ(ChargingProfile::CHARGING_PROFILE_PURPOSE_TX_DEFAULT_PROFILE, "TxDefaultProfile");
    EXPECT_EQ(GetCompositeScheduleRequest::CHARGING_RATE_UNIT_A, "A");
    EXPECT_EQ(ChargingSchedule::SCHEDULE_UNIT_W, "W");
    EXPECT_EQ(ChargingProfile::RECURRENCY_KIND_WEEKLY, "Weekly");
    EXPECT_EQ(ClearChargingProfileResponse::STATUS_UNKNOWN, "Unknown");
}

TEST(OcppFirmware, RequestsAreFilledByTheFieldCopy) {
    UpdateFirmwareRequest update;
    update.setBody(Json{{"location", "https://x/fw"}, {"retrieveDate", "2024-05-01T12:00:00Z"}});
    EXPECT_EQ(update.retries(), 0);  // untouched start value
    GetDiagnosticsRequest diagnostics;
    diagnostics.setBody(Json{{"location", "ftp://x/"}, {"retries", 2}});
    EXPECT_EQ(diagnostics.retries(), 2);
    EXPECT_EQ(diagnostics.startTime(), "");
    EXPECT_EQ(DiagnosticsStatusNotificationRequest::STATUS_UPLOADED, "Uploaded");
    EXPECT_EQ(FirmwareStatusNotificationRequest::STATUS_INSTALLATION_FAILED, "InstallationFailed");
}

TEST(OcppCertificates, DeleteCertificateStoresAHashDataRecord) {
    DeleteCertificateRequest request;
    request.setBody(Json::object());
    EXPECT_EQ(request.certificateHashData().as<CertificateHashDataType>(),
              CertificateHashDataType());

    const Json hash{{"hashAlgorithm", "SHA256"},
                    {"issuerNameHash", "a"},
                    {"issuerKeyHash", "b"},
                    {"serialNumber", "c"}};
    request.setBody(Json{{"certificateHashData", hash}});
    const auto& stored = request.certificateHashData().as<CertificateHashDataType>();
    EXPECT_EQ(stored.serialNumber(), "c");
    EXPECT_EQ(stored.toPayload(), hash);

    DeleteCertificateRequest failing;
    EXPECT_EQ(errorKind([&] { failing.setBody(Json()); }), Kind::MissingAttribute);
    EXPECT_TRUE(errorKind([&] { failing.setBody(Json{{"certificateHashData", "text"}}); }));
    EXPECT_EQ(failing.certificateHashData(),
              "text");  // what the field copy left before the failure
}

TEST(OcppCertificates, Constants) {
    EXPECT_EQ(DeleteCertificateResponse::STATUS_NOT_FOUND, "NotFound");
    EXPECT_EQ(GetInstalledCertificateIdResponse::STATUS_NOT_FOUND, "NotFound");
    EXPECT_EQ(InstallCertificateRequest::MANUFACTURER_ROOT_CERTIFICATE,
              "ManufacturerRootCertificate");
    EXPECT_EQ(InstallCertificateResponse::STATUS_FAILED, "Failed");
}

}  // namespace
}  // namespace ocpp
