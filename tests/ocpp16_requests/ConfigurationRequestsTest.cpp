// GetConfiguration, ChangeConfiguration and ClearCache on the real configuration store.

#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include "framework/logging/Logger.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/controller/AuthorizationList.hpp"

#include <system_error>

namespace ocpp::testing {
namespace {

// Checks configuration requests by comparing each JSON answer with what the store, the link, the
// log or the authorization cache then holds. Values travel as text in requests and answers but are
// stored as typed JSON, so both forms appear in the expectations. Setup leaves the station not yet
// running; the heartbeat test starts it itself because it depends on the loop's clock. The cache
// tests work on the controller's own list, and one replaces it with a list whose writes fail.
class ConfigurationRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        startRecording();
    }
    // Returns a pointer into the answer, or null when the key is not listed. The answer must
    // outlive the pointer, so pass a named variable and not a temporary. It must also contain
    // "configurationKey", which the caller checks first.
    static const Json* entry(const Json& answer, const std::string& key) {
        for (const Json& e : answer["configurationKey"])
            if (e["key"] == key) return &e;
        return nullptr;
    }
};

TEST_F(ConfigurationRequests, GetConfigurationListsEveryKeyButTheAuthorizationKey) {
    set("OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey", "00112233445566778899aabbccddeeff");
    const Json all = answerPayload("GetConfiguration", Json::object());
    ASSERT_TRUE(all.contains("configurationKey"));
    EXPECT_EQ(all["configurationKey"].size(),
              ReceivedOcppMessageHandlers::configurationKeys().size());
    EXPECT_EQ(entry(all, "AuthorizationKey"), nullptr);
    // Searches the whole serialised answer for the first 20 digits, so the secret is noticed under
    // any field name and even if cut short.
    EXPECT_EQ(all.dump().find("00112233445566778899"), std::string::npos);
    const Json* hb = entry(all, "HeartbeatInterval");
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(*hb, Json({{"key", "HeartbeatInterval"}, {"readonly", false}, {"value", "300"}}));
    const Json* profiles = entry(all, "SupportedFeatureProfiles");
    ASSERT_NE(profiles, nullptr);
    EXPECT_EQ((*profiles)["readonly"], true);
    EXPECT_EQ((*profiles)["value"], ReceivedOcppMessageHandlers::SUPPORTED_FEATURE_PROFILES);
    EXPECT_EQ((*entry(all, "NumberOfConnectors"))["value"], "1");
    EXPECT_EQ((*entry(all, "StopTransactionOnInvalidId"))["value"], "true");

    // Asking for the secret by name gets the same treatment as a key that does not exist: both
    // land in "unknownKey", so the answer does not reveal that a value is set.
    const Json some = answerPayload(
        "GetConfiguration", {{"key", {"MeterValueSampleInterval", "AuthorizationKey", "Nope"}}});
    EXPECT_EQ(some, Json({{"configurationKey",
                           {{{"key", "MeterValueSampleInterval"}, {"readonly", false},
                             {"value", "60"}}}},
                          {"unknownKey", {"AuthorizationKey", "Nope"}}}));
}

// The cases share one store and run in order. A rejected change must leave the value of the last
// accepted one: "-1" and "ten" both expect the 30 stored by the first case. Moving a case can
// therefore break those after it.
TEST_F(ConfigurationRequests, ChangeConfigurationStatuses) {
    struct Case {
        const char* key;
        const char* value;
        const char* status;
        // Compared with its JSON type: the text "30" must be stored as the number 30 and "FALSE"
        // as the boolean false.
        Json stored;  // null: not checked
    };
    // Boolean words are accepted in any of the cases tried here, but measurand names are
    // case-sensitive, so "soc" is refused. A list is refused as a whole for one unknown or empty
    // item, while a space after a comma is allowed and stored as sent. The second bad
    // authorization key has 32 characters, so its length matches a usable key and only the "zz" is
    // not hex. RebootRequired still stores the value at once.
    const Case cases[] = {
        {"MeterValueSampleInterval", "30", "Accepted", 30},
        {"MeterValueSampleInterval", "-1", "Rejected", 30},
        {"MeterValueSampleInterval", "ten", "Rejected", 30},
        {"StopTransactionOnInvalidId", "FALSE", "Accepted", false},
        {"StopTransactionOnInvalidId", "maybe", "Rejected", false},
        {"WebSocketPingInterval", "30", "RebootRequired", 30},
        {"NumberOfConnectors", "5", "Rejected", 1},
        {"SupportedFeatureProfiles", "Core", "Rejected", Json()},
        {"NoSuchKey", "1", "NotSupported", Json()},
        {"AuthorizationKey", "short", "Rejected", Json()},
        {"AuthorizationKey", "zz112233445566778899aabbccddeeff", "Rejected", Json()},
        {"MeterValuesSampledData", "Energy.Active.Import.Register, SoC,Voltage", "Accepted",
         "Energy.Active.Import.Register, SoC,Voltage"},
        {"MeterValuesSampledData", "SoC,Energy.Reactive.Bogus", "Rejected",
         "Energy.Active.Import.Register, SoC,Voltage"},
        {"MeterValuesSampledData", "soc", "Rejected", "Energy.Active.Import.Register, SoC,Voltage"},
        {"MeterValuesSampledData", "SoC,,Voltage", "Rejected",
         "Energy.Active.Import.Register, SoC,Voltage"},
        {"StopTxnSampledData", "Energy.Active.Import.Register", "Accepted",
         "Energy.Active.Import.Register"},
        {"StopTxnSampledData", "Vibration", "Rejected", "Energy.Active.Import.Register"},
        {"StopTxnSampledData", "", "Accepted", ""},
        // Read-write in OCPP 1.6.
        {"UnlockConnectorOnEVSideDisconnect", "false", "Accepted", false},
        {"UnlockConnectorOnEVSideDisconnect", "sometimes", "Rejected", false},
        {"UnlockConnectorOnEVSideDisconnect", "True", "Accepted", true},
    };
    for (const Case& c : cases) {
        // Several cases share a key, so the trace needs the value too.
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(answerPayload("ChangeConfiguration", {{"key", c.key}, {"value", c.value}}),
                  Json({{"status", c.status}}));
        if (!c.stored.is_null()) {
            EXPECT_EQ(config.getValue(std::string("OCPP/ConfigurationParameters/") + c.key),
                      c.stored);
        }
    }
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey"), "");
    const Json unlock = answerPayload("GetConfiguration", {{"key", {"UnlockConnectorOnEVSideDisconnect"}}});
    EXPECT_EQ(unlock["configurationKey"][0]["readonly"], false);
}

TEST_F(ConfigurationRequests, NewAuthorizationKeyReachesTheLinkAndNoLog) {
    const std::string key = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(answerPayload("ChangeConfiguration", {{"key", "AuthorizationKey"}, {"value", key}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey"), key);
    // Applied once the answer has had time to leave.
    run(ReceivedOcppMessageHandlers::NEW_CREDENTIALS_DELAY + 0.1);
    // The link's next connection carries the new credentials.
    auto* factory = controller->ocppCSConnection->factory.get();
    ASSERT_NE(factory, nullptr);
    const auto headers = factory->headers();
    ASSERT_TRUE(headers.has_value());
    bool basic = false;
    // rfind with position 0 matches only at the start of the value, and one matching header is
    // enough to set the flag.
    for (const auto& [name, value] : *headers) basic |= value.rfind("Basic ", 0) == 0;
    EXPECT_TRUE(basic);
    // Checked after the delay has run, so lines logged while the credentials were being applied
    // are covered as well.
    for (const auto& line : lines->lines) EXPECT_EQ(line.find(key), std::string::npos) << line;
    const Json listed = answerPayload("GetConfiguration", {{"key", {"AuthorizationKey"}}});
    EXPECT_EQ(listed.dump().find(key), std::string::npos);
}

TEST_F(ConfigurationRequests, HeartbeatIntervalMovesTheNextHeartbeat) {
    running();
    loop.runReady();
    const auto heartbeats = [&] { return link.count("Heartbeat"); };
    // Taken after the ready work has run, so heartbeats sent during startup are not counted as new
    // ones.
    const std::size_t before = heartbeats();
    EXPECT_EQ(answerPayload("ChangeConfiguration",
                            {{"key", "HeartbeatInterval"}, {"value", "120"}}),
              Json({{"status", "Accepted"}}));
    loop.runReady();
    EXPECT_EQ(config.getValue("OCPP/ConfigurationParameters/HeartbeatInterval"), 120);
    // At 119 seconds the new interval of 120 has not passed; 1.5 more makes 120.5 and exactly one
    // heartbeat is due. Under the earlier interval of 300 none would be sent by then.
    run(119);
    EXPECT_EQ(heartbeats(), before);
    run(1.5);
    EXPECT_EQ(heartbeats(), before + 1);
    EXPECT_EQ(answerPayload("ChangeConfiguration", {{"key", "HeartbeatInterval"}, {"value", "0"}}),
              Json({{"status", "Rejected"}}));
}

TEST_F(ConfigurationRequests, ClearCacheEmptiesTheCache) {
    domain::User user(std::string("TAG1"));
    user.status = "Accepted";
    controller->authCache->add(user);
    // Proves the entry was there, so its absence after the request is due to the clearing.
    ASSERT_TRUE(controller->authCache->getBy("TAG1"));
    EXPECT_EQ(answerPayload("ClearCache", Json::object()), Json({{"status", "Accepted"}}));
    EXPECT_FALSE(controller->authCache->getBy("TAG1"));
    // With the cache switched off, the same request is refused.
    controller->authCache->changeStatus(false);
    EXPECT_EQ(answerPayload("ClearCache", Json::object()), Json({{"status", "Rejected"}}));
}

// A cache that could not be emptied on disk is not emptied: the answer is what the next start
// finds.
TEST_F(ConfigurationRequests, ClearCacheThatCouldNotBeWrittenIsRejected) {
    domain::User user(std::string("TAG1"));
    user.status = "Accepted";
    controller->authCache->add(user);
    // Copied before the assignment below destroys the list that owns this setting.
    const std::string file = controller->authCache->storageFile();
    const auto brokenDisk = [](const std::string& path, std::string_view) {
        throw std::system_error(std::make_error_code(std::errc::io_error), path);
    };
    // The new list opens the same file and still finds TAG1 there, but both ways of writing now
    // throw, so clearing cannot reach the disk.
    controller->authCache = std::make_unique<AuthorizationList>(
        framework::getLogger("OCPP"), file,
        AuthorizationList::Options{.tidyUp = true,
                                   .writer = {.replace = brokenDisk, .append = brokenDisk}});
    EXPECT_EQ(answerPayload("ClearCache", Json::object()), Json({{"status", "Rejected"}}));
    EXPECT_TRUE(controller->authCache->getBy("TAG1"));
    // A second list on the same file, without the failing writer, stands for the next start.
    // Memory and disk must agree that the entry remains.
    AuthorizationList reopened(framework::getLogger("OCPP"), file, {.tidyUp = true});
    EXPECT_TRUE(reopened.getBy("TAG1"));
}

}  // namespace
}  // namespace ocpp::testing
