// The payloads of the charger's messages and the central system's fixtures against the official
// OCPP 1.6 JSON schemas, checked by the validator of the ocpp-rpc central system (Node peer).

#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp16_model/OcppFixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <set>

namespace ocpp {
namespace {

// Collects payloads into one JSON array of cases, has a Node script check them all in a single
// run, and reads back one verdict per case. Cases and verdicts are matched by position alone, so
// each test keeps its names or fixtures in the order in which it added the cases. The three tests
// cover what the charger sends, what the central system sends, and transaction requests rebuilt
// from their exported form. Node must be installed, or validate() reports a failure.
struct Verdict {
    bool valid = false;
    std::string error;
};

// Runs the validator once over all cases (bounded to 60 s).
std::vector<Verdict> validate(const Json& cases) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // case file.
    const std::string path = std::string(CHARGER_BINARY_DIR) + "/ocpp16-schema-cases-" +
                             std::to_string(::getpid()) + ".json";
    {
        // The inner block closes the stream, and so flushes the file, before node opens it.
        std::ofstream out(path);
        out << cases.dump();
    }
    // Error output is merged into the result so that a crash of the script shows up in the failure
    // text. It also means that anything printed besides the JSON array makes the parse below fail.
    const std::string command = "timeout 60 node " + std::string(CHARGER_SOURCE_DIR) +
                                "/tests/peers/validate-ocpp16.js " + path + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        // The script has to exit with 0 even when payloads are invalid, as some fixtures are meant
        // to be; another status means the run itself failed or hit the time limit. EXPECT carries
        // on, so the case file is still removed.
        EXPECT_EQ(status, 0) << output;
    } else {
        ADD_FAILURE() << "cannot run node";
    }
    std::remove(path.c_str());

    std::vector<Verdict> verdicts;
    // With exceptions turned off, unreadable output gives a discarded value, which is not an array
    // and ends in the branch below.
    const Json results = Json::parse(output, nullptr, false);
    if (!results.is_array() || results.size() != cases.size()) {
        ADD_FAILURE() << "validator output: " << output;
        // The empty list makes the callers' ASSERT on the size stop them before they index into
        // it.
        return verdicts;
    }
    // A result without a "valid" entry counts as invalid, so an incomplete answer cannot pass.
    for (const auto& result : results)
        verdicts.push_back({result.value("valid", false), result.value("error", "")});
    return verdicts;
}

Json validationCase(const std::string& name, const std::string& schema, const Json& payload) {
    return Json{{"name", name}, {"schema", schema}, {"payload", payload}};
}

TEST(OcppSchema, EveryMessageTheChargerSendsValidates) {
    const auto fixtures = test::chargerSentFixtures();
    Json cases = Json::array();
    std::set<std::string> classes;
    for (const auto& fixture : fixtures) {
        const auto record = fixture.make();
        // Remembers which classes had a fixture, for the coverage check at the end.
        classes.insert(std::string(record->className()));
        cases.push_back(validationCase(fixture.name, fixture.schemaId, record->toPayload()));
    }
    const auto verdicts = validate(cases);
    ASSERT_EQ(verdicts.size(), fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(fixtures[i].name + ": " + cases[i]["payload"].dump());
        if (fixtures[i].outsideOcpp16.empty()) {
            EXPECT_TRUE(verdicts[i].valid) << verdicts[i].error;
        } else {
            // The one kind of failure allowed: a value the charger is made to send beyond OCPP 1.6.
            EXPECT_FALSE(verdicts[i].valid)
                << "now valid, no longer outside OCPP 1.6: " << fixtures[i].outsideOcpp16;
            // Being invalid is not enough: a missing field or a wrong type would also fail the
            // schema, and must not hide behind the permitted enum value.
            EXPECT_NE(verdicts[i].error.find("must be equal to one of the allowed values"),
                      std::string::npos)
                << verdicts[i].error;
        }
    }

    // Every request of the charger and every answer to a central-system request has a fixture.
    const std::vector<std::string> sentByCharger{"AuthorizeRequest",
                                                 "BootNotificationRequest",
                                                 "HeartbeatRequest",
                                                 "MeterValuesRequest",
                                                 "StartTransactionRequest",
                                                 "StopTransactionRequest",
                                                 "StatusNotificationRequest",
                                                 "DataTransferRequest",
                                                 "DiagnosticsStatusNotificationRequest",
                                                 "FirmwareStatusNotificationRequest",
                                                 "DataTransferResponse"};
    for (const auto& name : sentByCharger) EXPECT_TRUE(classes.count(name)) << name;
    // Derives the expected answers from the table of incoming messages, so a request added there
    // fails this test until its answer has a fixture. DataTransferRequest is skipped because its
    // answer is in the list above.
    for (const auto& row : MATCHES_INCOMING.rows()) {
        std::string name(row.key);
        if (!name.ends_with("Request") || name == "DataTransferRequest") continue;
        // Cuts the 7 characters of "Request": "ResetRequest" has 12, so the first 5 stay and
        // become "ResetResponse".
        name = name.substr(0, name.size() - 7) + "Response";
        if (name == "GetInstalledCertificateIdsResponse")
            name = "GetInstalledCertificateIdResponse";
        EXPECT_TRUE(classes.count(name)) << name;
    }
}

TEST(OcppSchema, CentralSystemFixturesAreValidAndRebuild) {
    const auto fixtures = test::centralSystemFixtures();
    Json cases = Json::array();
    for (const auto& fixture : fixtures)
        cases.push_back(validationCase(fixture.action, fixture.schemaId, fixture.payload));
    const auto verdicts = validate(cases);
    ASSERT_EQ(verdicts.size(), fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(fixtures[i].action);
        EXPECT_TRUE(verdicts[i].valid) << verdicts[i].error;
        // Building from the payload must give the exact text form, which shows that values reach
        // the right fields and not just that the schema accepts them.
        EXPECT_EQ(buildJsonMessage(fixtures[i].payload, fixtures[i].action)->toString(),
                  fixtures[i].expectedText);
    }
}

TEST(OcppSchema, TransactionRequestsRebuiltAfterARestartStillValidate) {
    Json cases = Json::array();
    std::vector<std::string> names;
    for (const auto& fixture : test::chargerSentFixtures()) {
        const auto record = fixture.make();
        // Keeps transaction messages only, and drops those with values outside OCPP 1.6, whose
        // payloads would fail the schema anyway.
        if (!isOwnClassIn(TRANSACTION_RELATED_MESSAGES, *record) || !fixture.outsideOcpp16.empty())
            continue;
        // Going through text and back leaves only what JSON can carry, as a stored message would.
        const Json stored = Json::parse(record->exportMessage().dump());
        // The class is found by the Action inside the export alone, which is all a reader of
        // stored messages has to go by.
        const RecordClass* cls = MATCHES_OUTGOING_ACTION.find(stored["Action"].get<std::string>());
        ASSERT_NE(cls, nullptr) << fixture.name;
        const auto rebuilt = cls->fromExport(stored);
        ASSERT_NE(rebuilt, nullptr) << fixture.name;
        EXPECT_EQ(rebuilt->toPayload(), record->toPayload()) << fixture.name;
        // Fixtures are skipped above, so names grows together with cases and gives the right label
        // for each verdict.
        names.push_back(fixture.name);
        cases.push_back(validationCase(fixture.name, fixture.schemaId, rebuilt->toPayload()));
    }
    // Without a lower bound, a filter that matched nothing would leave empty lists and a test that
    // passes without checking anything.
    ASSERT_GE(names.size(), 6U);
    const auto verdicts = validate(cases);
    ASSERT_EQ(verdicts.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << names[i] << ": " << verdicts[i].error;
}

}  // namespace
}  // namespace ocpp
