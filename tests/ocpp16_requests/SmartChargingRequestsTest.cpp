// SetChargingProfile, ClearChargingProfile and GetCompositeSchedule on the profile handler, and
// the limit in force per connector.

#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include "domain/GridLimitMessages.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"

#include "framework/io/AtomicFile.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>

namespace ocpp::testing {
namespace {

// What each plug was sent last, on the router as the control process receives it (the router
// keeps its handlers: they hold what they fill).
struct SentLimits {
    std::map<std::string, std::optional<double>> last;
    int count = 0;
};
std::shared_ptr<SentLimits> recordLimits(framework::Router& router) {
    auto sent = std::make_shared<SentLimits>();
    router.registerHandler<domain::PlugPowerLimitMsg>([sent](const domain::PlugPowerLimitMsg& m) {
        sent->last[m.plugName] = m.powerLimit;
        ++sent->count;
    });
    return sent;
}

class SmartChargingRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        addPlug("Plug2", 2);
        set("OCPP/ConfigurationParameters/MaxChargingProfilesInstalled", 4);
        set("OCPP/ConfigurationParameters/ChargeProfileMaxStackLevel", 5);
        startRecording();
        running();
        loop.runReady();
    }
    // Whole seconds, as the schedule texts carry them.
    double now() const { return std::floor(loop.wallSeconds()); }
    // A profile with one schedule from now on; `periods` as (startPeriod, limit).
    Json profile(int id, const char* purpose, int stackLevel,
                 std::vector<std::pair<int, double>> periods, const char* unit = "W",
                 const char* kind = "Absolute") const {
        Json list = Json::array();
        for (const auto& [start, limit] : periods) list.push_back({{"startPeriod", start}, {"limit", limit}});
        return {{"chargingProfileId", id},
                {"stackLevel", stackLevel},
                {"chargingProfilePurpose", purpose},
                {"chargingProfileKind", kind},
                {"chargingSchedule", {{"chargingRateUnit", unit},
                                      {"startSchedule", getOcppTimestamp(now())},
                                      {"chargingSchedulePeriod", list}}}};
    }
    std::string set_(int connectorId, Json p) {
        return answerPayload("SetChargingProfile", {{"connectorId", connectorId}, {"csChargingProfiles", p}})
            .value("status", "");
    }
    // A 50 kW ChargePointMaxProfile valid for 30 days and an 11 kW TxDefaultProfile for an hour.
    void setMaximumForAMonthAndTxDefaultForAnHour() {
        Json maximum = profile(1, "ChargePointMaxProfile", 0, {{0, 50000}});
        maximum["validTo"] = getOcppTimestamp(now() + 30 * 86400);
        ASSERT_EQ(set_(0, maximum), "Accepted");
        Json txDefault = profile(2, "TxDefaultProfile", 0, {{0, 11000}});
        txDefault["validTo"] = getOcppTimestamp(now() + 3600);
        ASSERT_EQ(set_(1, txDefault), "Accepted");
    }
    Json composite(int connectorId, int duration, const char* unit = "W") {
        return answerPayload("GetCompositeSchedule",
                             {{"connectorId", connectorId}, {"duration", duration}, {"chargingRateUnit", unit}});
    }
    domain::SessionPtr charging(const std::string& plug, int connectorId, int transactionId) {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = "S-" + plug;
        s->plug = plug;
        s->state = domain::Sessions::TRANSACTION_RUNNING_STATES.front();
        s->connectorId = connectorId;
        s->transactionId = transactionId;
        s->transactionStart.time = now();
        rec.sessions[plug] = s;
        return s;
    }
    ProfileHandler& handler() { return *controller->smartCharging; }
    // The charger process started again on what it stored.
    void restart() {
        build();
        startRecording();
        running();
        loop.runReady();
    }
    static std::filesystem::path storePath() {
        return ReceivedOcppMessageHandlers::profileStorePath();
    }
};

TEST_F(SmartChargingRequests, ChargePointMaxCapsTheTxDefaultInTheCompositeSchedule) {
    ASSERT_EQ(set_(1, profile(1, "TxDefaultProfile", 0, {{0, 16}}, "A")), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now()), 11040.0);  // 3 x 230 V x 16 A
    EXPECT_EQ(handler().limitInForce(2, now()), std::nullopt);
    ASSERT_EQ(set_(0, profile(2, "ChargePointMaxProfile", 0, {{0, 7000}})), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now()), 7000.0);
    EXPECT_EQ(handler().limitInForce(2, now()), 7000.0);

    const Json answer = composite(1, 3600);
    EXPECT_EQ(answer["status"], "Accepted");
    EXPECT_EQ(answer["connectorId"], 1);
    const std::string start = getOcppTimestamp(now());
    EXPECT_EQ(answer["scheduleStart"], start);
    EXPECT_EQ(answer["chargingSchedule"],
              Json::parse(R"({"duration": 3600, "startSchedule": ")" + start +
                          R"(", "chargingRateUnit": "W", "chargingSchedulePeriod":
                             [{"startPeriod": 0, "limit": 7000.0, "numberPhases": 3}]})"));
    EXPECT_EQ(composite(1, 3600, "A")["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"],
              10.1);  // 7000 W / (3 x 230 V)
}

TEST_F(SmartChargingRequests, CompositeFollowsThePeriodsAndEndsWhereNoLimitIs) {
    const double now = this->now();
    Json p = profile(1, "TxDefaultProfile", 0, {{0, 11000}, {3600, 4000}, {1800, 5000}}, "W", "Absolute");
    p["chargingSchedule"]["startSchedule"] = getOcppTimestamp(now);
    p["chargingSchedule"]["duration"] = 5400;
    ASSERT_EQ(set_(0, p), "Accepted");
    // A higher stack level on connector 2 for the second half hour.
    Json q = profile(2, "TxDefaultProfile", 1, {{0, 2000}}, "W", "Absolute");
    q["chargingSchedule"]["startSchedule"] = getOcppTimestamp(now + 1800);
    q["chargingSchedule"]["duration"] = 1800;
    ASSERT_EQ(set_(2, q), "Accepted");

    const Json schedule = composite(2, 86400)["chargingSchedule"];
    EXPECT_EQ(schedule["duration"], 5400);
    EXPECT_EQ(schedule["chargingSchedulePeriod"], Json::parse(R"([
        {"startPeriod": 0, "limit": 11000.0, "numberPhases": 3},
        {"startPeriod": 1800, "limit": 2000.0, "numberPhases": 3},
        {"startPeriod": 3600, "limit": 4000.0, "numberPhases": 3}])"));
    EXPECT_EQ(composite(1, 2000)["chargingSchedule"]["chargingSchedulePeriod"],
              Json::parse(R"([{"startPeriod": 0, "limit": 11000.0, "numberPhases": 3},
                              {"startPeriod": 1800, "limit": 5000.0, "numberPhases": 3}])"));
    EXPECT_EQ(handler().limitInForce(2, now + 2000), 2000.0);
    EXPECT_EQ(handler().limitInForce(2, now + 6000), std::nullopt);
    // Nothing limits connector 1 after the schedule: an accepted answer without a schedule.
    run(7200);
    EXPECT_EQ(composite(1, 600), Json({{"status", "Accepted"}, {"connectorId", 1}}));
}

TEST_F(SmartChargingRequests, RecurringDailyProfileRepeats) {
    const double now = this->now();
    Json p = profile(1, "TxDefaultProfile", 0, {{0, 3000}, {3600, 9000}}, "W", "Recurring");
    p["recurrencyKind"] = "Daily";
    p["chargingSchedule"]["startSchedule"] = getOcppTimestamp(now - 86400 * 3 - 1800);
    ASSERT_EQ(set_(0, p), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now), 3000.0);
    EXPECT_EQ(handler().limitInForce(1, now + 1800), 9000.0);
    EXPECT_EQ(handler().limitInForce(1, now + 86400 - 1), 3000.0);
    EXPECT_EQ(composite(1, 7200)["chargingSchedule"]["chargingSchedulePeriod"],
              Json::parse(R"([{"startPeriod": 0, "limit": 3000.0, "numberPhases": 3},
                              {"startPeriod": 1800, "limit": 9000.0, "numberPhases": 3}])"));
}

TEST_F(SmartChargingRequests, TxProfileOnlyForTheRunningTransaction) {
    EXPECT_EQ(set_(1, profile(1, "TxProfile", 0, {{0, 5000}})), "Rejected");  // nothing runs
    charging("Plug1", 1, 42);
    Json other = profile(1, "TxProfile", 0, {{0, 5000}});
    other["transactionId"] = 41;
    EXPECT_EQ(set_(1, other), "Rejected");
    EXPECT_EQ(set_(0, profile(1, "TxProfile", 0, {{0, 5000}})), "Rejected");
    ASSERT_EQ(set_(1, profile(3, "TxDefaultProfile", 0, {{0, 9000}})), "Accepted");
    // Relative: from the start of its transaction.
    ASSERT_EQ(set_(1, profile(1, "TxProfile", 0, {{0, 5000}, {600, 4000}}, "W", "Relative")),
              "Accepted");
    // The TxProfile wins over the default while its transaction runs.
    EXPECT_EQ(handler().limitInForce(1, now()), 5000.0);
    EXPECT_EQ(handler().limitInForce(1, now() + 600), 4000.0);
    rec.sessions.erase("Plug1");
    EXPECT_EQ(handler().limitInForce(1, now()), 9000.0);
    // Ended with its transaction: not kept.
    charging("Plug1", 1, 43);
    EXPECT_EQ(handler().limitInForce(1, now()), 9000.0);
    EXPECT_EQ(answerPayload("ClearChargingProfile", {{"id", 1}}), Json({{"status", "Unknown"}}));
}

TEST_F(SmartChargingRequests, SetChargingProfileRefusals) {
    struct Case {
        int connectorId;
        Json profile;
        const char* why;
    };
    Json noPeriods = profile(1, "TxDefaultProfile", 0, {});
    const auto withPhases = [&](const char* unit, int phases) {
        Json p = profile(1, "TxDefaultProfile", 0, {{0, 16}}, unit);
        p["chargingSchedule"]["chargingSchedulePeriod"][0]["numberPhases"] = phases;
        return p;
    };
    Json expired = profile(1, "TxDefaultProfile", 0, {{0, 1000}});
    expired["validTo"] = getOcppTimestamp(now() - 1);
    std::vector<std::pair<int, double>> periods;
    for (int i = 0; i < 25; ++i) periods.emplace_back(i * 60, 1000);
    const Json tooManyPeriods = profile(1, "TxDefaultProfile", 0, periods);  // advertised: 24
    periods.pop_back();
    const Json mostPeriods = profile(1, "TxDefaultProfile", 0, periods);
    const Case cases[] = {
        {1, profile(1, "TxDefaultProfile", 6, {{0, 1000}}), "beyond ChargeProfileMaxStackLevel"},
        {1, profile(1, "ChargePointMaxProfile", 0, {{0, 1000}}), "ChargePointMax not on 0"},
        {0, profile(1, "ChargePointMaxProfile", 0, {{0, 1000}}, "W", "Relative"),
         "a relative ChargePointMax has no start"},
        {9, profile(1, "TxDefaultProfile", 0, {{0, 1000}}), "unknown connector"},
        {1, noPeriods, "no period"},
        {1, profile(1, "TxDefaultProfile", 0, {{0, 1000}}, "kW"), "unknown unit"},
        {2, profile(1, "TxDefaultProfile", 0, {{0, -1}}, "A"), "negative current"},
        {2, profile(1, "TxDefaultProfile", 0, {{0, 5000}, {60, -690}}), "negative power"},
        {2, profile(1, "TxDefaultProfile", 0, {{0, -0.5}}, "A"), "negative below one ampere"},
        {2, withPhases("A", -1), "negative phase count"},
        {2, withPhases("A", 0), "no phase"},
        {2, withPhases("W", -1), "negative phase count in W"},
        {2, withPhases("W", 0), "no phase in W"},
        {1, profile(1, "ChargingStationMaxProfile", 0, {{0, 1000}}), "no OCPP 1.6 purpose"},
        {1, expired, "valid only until a moment passed"},
        {1, tooManyPeriods, "beyond ChargingScheduleMaxPeriods"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(set_(c.connectorId, c.profile), "Rejected");
    }
    EXPECT_TRUE(handler().installed().empty());
    EXPECT_EQ(set_(1, mostPeriods), "Accepted");
}

// However many profiles the configuration allows, the charger holds at most its ceiling.
TEST_F(SmartChargingRequests, TheProfileCountIsBoundedWhateverTheConfigurationSays) {
    set("OCPP/ConfigurationParameters/MaxChargingProfilesInstalled", 100000);
    set("OCPP/ConfigurationParameters/ChargeProfileMaxStackLevel", 1000);
    restart();
    const int most = static_cast<int>(ProfileHandler::MOST_PROFILES_INSTALLED);
    for (int i = 0; i < most; ++i)
        ASSERT_EQ(set_(1, profile(i + 1, "TxDefaultProfile", i, {{0, 1000}})), "Accepted") << i;
    EXPECT_EQ(set_(1, profile(most + 1, "TxDefaultProfile", most, {{0, 1000}})), "Rejected");
    EXPECT_EQ(handler().installed().size(), static_cast<std::size_t>(most));
}

// A relative TxDefaultProfile of connector 0 runs on each connector from the start of that
// connector's own transaction; the composite schedule shows it as it holds the plug.
TEST_F(SmartChargingRequests, ARelativeTxDefaultOfConnectorZeroRunsFromEachConnectorsStart) {
    SentLimits& sent = *recordLimits(router);
    charging("Plug1", 1, 41)->transactionStart.time = now() - 600;
    ASSERT_EQ(set_(0, profile(1, "TxDefaultProfile", 0, {{0, 7000}, {900, 3000}}, "W", "Relative")),
              "Accepted");
    loop.runReady();
    EXPECT_EQ(handler().limitInForce(1, now()), 7000.0);
    EXPECT_EQ(handler().limitInForce(1, now() + 300), 3000.0);
    EXPECT_EQ(sent.last["Plug1"], 7000.0);
    EXPECT_EQ(composite(1, 600)["chargingSchedule"]["chargingSchedulePeriod"],
              Json::parse(R"([{"startPeriod": 0, "limit": 7000.0, "numberPhases": 3},
                              {"startPeriod": 300, "limit": 3000.0, "numberPhases": 3}])"));

    charging("Plug2", 2, 42);  // from now on
    run(300);
    EXPECT_EQ(sent.last["Plug1"], 3000.0);
    EXPECT_EQ(sent.last["Plug2"], 7000.0);
    EXPECT_EQ(handler().limitInForce(2, now() + 600), 3000.0);
}

// A TxProfile set while its transaction has no id yet holds that transaction only.
TEST_F(SmartChargingRequests, ATxProfileEndsWithTheTransactionItWasSetFor) {
    auto first = charging("Plug1", 1, 0);
    first->transactionId.reset();
    ASSERT_EQ(set_(1, profile(1, "TxProfile", 0, {{0, 3000}})), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now()), 3000.0);
    first->transactionId = 41;  // the central system's answer came
    EXPECT_EQ(handler().limitInForce(1, now()), 3000.0);

    rec.sessions.erase("Plug1");
    run(60);
    auto next = charging("Plug1", 1, 0);
    next->sessionId = "S-Plug1-next";
    next->transactionId.reset();
    EXPECT_EQ(handler().limitInForce(1, now()), std::nullopt);
    next->transactionId = 42;
    EXPECT_EQ(handler().limitInForce(1, now()), std::nullopt);
}

// The stored profiles file holds what was answered: a TxDefaultProfile replaced by a TxProfile
// leaves it, and a change the file cannot keep is refused and undone.
TEST_F(SmartChargingRequests, TheStoredProfilesAreWhatWasAnswered) {
    charging("Plug1", 1, 41);
    ASSERT_EQ(set_(1, profile(7, "TxDefaultProfile", 0, {{0, 9000}})), "Accepted");
    ASSERT_EQ(set_(1, profile(7, "TxProfile", 0, {{0, 5000}})), "Accepted");
    rec.sessions.clear();
    restart();
    EXPECT_TRUE(handler().installed().empty());
    charging("Plug1", 1, 42);
    EXPECT_EQ(handler().limitInForce(1, now()), std::nullopt);

    ASSERT_EQ(set_(0, profile(1, "ChargePointMaxProfile", 0, {{0, 11040}})), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now()), 11040.0);

    // A directory in place of the file: it cannot be written.
    std::filesystem::remove(storePath());
    std::filesystem::create_directories(storePath() / "in-the-way");
    EXPECT_EQ(set_(0, profile(2, "TxDefaultProfile", 0, {{0, 7000}})), "Rejected");
    EXPECT_EQ(set_(0, profile(1, "ChargePointMaxProfile", 0, {{0, 22080}})), "Rejected");
    EXPECT_EQ(answerPayload("ClearChargingProfile", {{"id", 1}}), Json({{"status", "Unknown"}}));
    EXPECT_TRUE(lines->contains("Charging profiles not stored"));
    ASSERT_EQ(handler().installed().size(), 1u);
    EXPECT_EQ(handler().limitInForce(1, now()), 11040.0);
    // A TxProfile is not stored: the file has no part in its answer.
    EXPECT_EQ(set_(1, profile(3, "TxProfile", 0, {{0, 5000}})), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now()), 5000.0);
}

// A stored file that cannot be read is kept aside with a warning, not overwritten by the next
// change; a path that cannot be read at all (a directory) leaves the charger to start without
// its stored profiles and root certificates.
TEST_F(SmartChargingRequests, AStoredFileThatCannotBeReadIsSetAside) {
    const std::string unreadable[] = {"", R"({"profiles": [{"connectorId": 1, "id")", "[]", "{}"};
    int n = 0;
    for (const std::string& content : unreadable) {
        SCOPED_TRACE(content);
        framework::writeFileAtomic(storePath(), content);
        lines->lines.clear();
        restart();
        EXPECT_TRUE(handler().installed().empty());
        EXPECT_TRUE(lines->contains("Unreadable stored charging profiles"));
        EXPECT_FALSE(std::filesystem::exists(storePath()));
        const auto aside = storePath().string() + ".corrupt-" + std::to_string(++n);
        EXPECT_EQ(framework::readFile(aside), content);
        ASSERT_EQ(set_(1, profile(1, "TxDefaultProfile", 0, {{0, 1000}})), "Accepted");
        EXPECT_EQ(framework::readFile(aside), content);
    }

    std::filesystem::remove(storePath());
    std::filesystem::create_directories(storePath());
    std::filesystem::create_directories(ReceivedOcppMessageHandlers::certificateStorePath());
    lines->lines.clear();
    ASSERT_NO_THROW(restart());
    EXPECT_TRUE(handler().installed().empty());
    EXPECT_TRUE(lines->contains("Stored charging profiles not read, starting without them"));
    EXPECT_TRUE(lines->contains("Certificate store not read, starting without it"));
}

// Stored entries are read by their types: one out of range is set aside, never read as another
// connector.
TEST_F(SmartChargingRequests, AStoredEntryOutOfRangeIsSetAside) {
    ASSERT_EQ(set_(1, profile(1, "TxDefaultProfile", 0, {{0, 9000}})), "Accepted");
    Json stored = Json::parse(*framework::readFile(storePath()));
    const Json entry = stored["profiles"][0];
    const std::pair<std::int64_t, Json> changed[] = {
        {2, Json(4294967296LL)}, {3, Json(-1)}, {4, Json("1")}, {5, Json(1.5)}};
    for (const auto& [id, connectorId] : changed) {
        Json e = entry;
        e["id"] = id;
        e["stackLevel"] = id;
        e["connectorId"] = connectorId;
        stored["profiles"].push_back(e);
    }
    Json negative = entry;
    negative["id"] = 6;
    negative["connectorId"] = 2;
    negative["schedules"][0]["periods"][0]["powerLimit"] = -690;
    stored["profiles"].push_back(negative);
    // A connector this charger lacks, and no phase.
    Json lacking = entry;
    lacking["id"] = 7;
    lacking["connectorId"] = 7;
    stored["profiles"].push_back(lacking);
    Json noPhase = entry;
    noPhase["id"] = 8;
    noPhase["connectorId"] = 2;
    noPhase["schedules"][0]["periods"][0]["numberPhases"] = 0;
    stored["profiles"].push_back(noPhase);
    framework::writeFileAtomic(storePath(), stored.dump());
    lines->lines.clear();
    restart();
    ASSERT_EQ(handler().installed().size(), 1u);
    EXPECT_EQ(handler().installed()[0].connectorId, 1);
    EXPECT_EQ(handler().limitInForce(1, now()), 9000.0);
    EXPECT_EQ(handler().limitInForce(2, now()), std::nullopt);
    EXPECT_TRUE(
        lines->contains("7 stored charging profiles unreadable or out of range, set aside"));
    EXPECT_TRUE(lines->contains("1 stored charging profiles installed again"));
    // What was set aside takes no place of the four.
    for (int id = 10; id < 13; ++id)
        EXPECT_EQ(set_(1, profile(id, "TxDefaultProfile", id - 9, {{0, 1000}})), "Accepted") << id;
}

// A profile whose validTo has passed is removed, from the stored file too, and leaves its place.
TEST_F(SmartChargingRequests, AProfilePastItsValidToIsRemoved) {
    Json until = profile(1, "TxDefaultProfile", 0, {{0, 7000}});
    until["validTo"] = getOcppTimestamp(now() + 600);
    ASSERT_EQ(set_(1, until), "Accepted");
    for (int id = 2; id <= 4; ++id)
        ASSERT_EQ(set_(2, profile(id, "TxDefaultProfile", id, {{0, 1000}})), "Accepted") << id;
    EXPECT_EQ(set_(2, profile(5, "TxDefaultProfile", 5, {{0, 1000}})), "Rejected");
    EXPECT_EQ(handler().limitInForce(1, now()), 7000.0);
    run(601);
    EXPECT_EQ(handler().installed().size(), 3u);
    const Json stored = Json::parse(*framework::readFile(storePath()));
    ASSERT_EQ(stored["profiles"].size(), 3u);
    for (const Json& entry : stored["profiles"]) EXPECT_NE(entry["id"], 1);
    EXPECT_EQ(set_(2, profile(5, "TxDefaultProfile", 5, {{0, 1000}})), "Accepted");
}

// A wall clock set three years ahead by mistake removes no profile, nor lifts its limit: the
// clock of their installing still reads them valid; the file keeps them throughout.
TEST_F(SmartChargingRequests, AClockSetFarAheadByMistakeRemovesNoProfile) {
    SentLimits& sent = *recordLimits(router);
    ASSERT_NO_FATAL_FAILURE(setMaximumForAMonthAndTxDefaultForAnHour());
    charging("Plug1", 1, 41);
    run(1);
    EXPECT_EQ(sent.last["Plug1"], 11000.0);

    const double threeYears = 3 * 365 * 86400.0;
    stepWallClock(threeYears);
    run(5);
    EXPECT_EQ(handler().limitInForce(1, now()), 11000.0);
    EXPECT_EQ(sent.last["Plug1"], 11000.0);
    EXPECT_EQ(handler().installed().size(), 2u);
    EXPECT_EQ(Json::parse(*framework::readFile(storePath()))["profiles"].size(), 2u);
    stepWallClock(-threeYears);
    run(5);
    EXPECT_EQ(sent.last["Plug1"], 11000.0);
    EXPECT_EQ(handler().installed().size(), 2u);
    // An hour on, on both clocks: the TxDefaultProfile goes, from the file too.
    run(3600);
    ASSERT_EQ(handler().installed().size(), 1u);
    EXPECT_EQ(sent.last["Plug1"], 50000.0);
    EXPECT_EQ(Json::parse(*framework::readFile(storePath()))["profiles"].size(), 1u);
}

// A step of the wall clock three years either way lifts no limit while the clock is in doubt:
// the 50 kW maximum of a month holds by the clock it was installed on (past its validTo, or
// before its schedule's start, on the wall clock). A time from the central system that
// confirms the clock lets the wall clock tell: three years on both profiles are past, three
// years back they have not begun.
TEST_F(SmartChargingRequests, AClockInDoubtKeepsTheChargePointMaximumUntilTheClockIsConfirmed) {
    const double threeYears = 3 * 365 * 86400.0;
    for (const double step : {threeYears, -threeYears}) {
        SCOPED_TRACE(step);
        answerPayload("ClearChargingProfile", Json::object());
        Json maximum = profile(1, "ChargePointMaxProfile", 0, {{0, 50000}});
        maximum["validTo"] = getOcppTimestamp(now() + 30 * 86400);
        ASSERT_EQ(set_(0, maximum), "Accepted");
        run(1);
        EXPECT_EQ(handler().limitInForce(0, now()), 50000.0);
        stepWallClock(step);
        for (const double after : {1.0, 3600.0, 86400.0}) {
            run(after);
            EXPECT_EQ(handler().limitInForce(0, now()), 50000.0) << after;
            EXPECT_EQ(handler().limitInForce(2, now()), 50000.0) << after;
        }
        EXPECT_EQ(handler().installed().size(), 1u);
        controller->sendTimestampToSystem(getOcppTimestamp(now()), loop.wallSeconds());
        run(5);
        EXPECT_EQ(handler().limitInForce(0, now()), std::nullopt);
        EXPECT_EQ(handler().installed().size(), step > 0 ? 0u : 1u);
        stepWallClock(-step);
        run(1);
    }
}

// No monotonic moment survives a restart: a charger started on a clock three years ahead held
// its stored profiles as past their validTo, not removed; they apply again once the clock is set
// back. A clock the central system's time confirms lets those really past their validTo go.
TEST_F(SmartChargingRequests, AStartOnAClockFarAheadRemovesNoStoredProfile) {
    SentLimits& sent = *recordLimits(router);
    ASSERT_NO_FATAL_FAILURE(setMaximumForAMonthAndTxDefaultForAnHour());
    const auto storedProfiles = [] { return Json::parse(*framework::readFile(storePath()))["profiles"].size(); };

    const double threeYears = 3 * 365 * 86400.0;
    stepWallClock(threeYears);
    lines->lines.clear();
    restart();
    EXPECT_TRUE(lines->contains("2 stored charging profiles past their validTo on this clock"))
        << ::testing::PrintToString(lines->lines);
    charging("Plug1", 1, 41);
    run(5);
    EXPECT_EQ(handler().installed().size(), 2u);
    EXPECT_EQ(handler().limitInForce(1, now()), std::nullopt);
    EXPECT_EQ(storedProfiles(), 2u);
    // A central system time far from the clock confirms nothing.
    controller->sendTimestampToSystem(getOcppTimestamp(now() - threeYears), loop.wallSeconds());
    run(5);
    EXPECT_EQ(handler().installed().size(), 2u);

    stepWallClock(-threeYears);
    run(5);
    EXPECT_EQ(sent.last["Plug1"], 11000.0);
    EXPECT_EQ(storedProfiles(), 2u);
    // Counted from the clock set back: an hour on, the TxDefaultProfile goes.
    run(3600);
    ASSERT_EQ(handler().installed().size(), 1u);
    EXPECT_EQ(sent.last["Plug1"], 50000.0);

    // Started three years on again, and the central system's time agrees with that clock: the
    // maximum's validTo has passed indeed.
    stepWallClock(threeYears);
    restart();
    run(5);
    ASSERT_EQ(handler().installed().size(), 1u);
    controller->sendTimestampToSystem(getOcppTimestamp(now()), loop.wallSeconds());
    run(5);
    EXPECT_TRUE(handler().installed().empty());
    EXPECT_EQ(storedProfiles(), 0u);
}

// A transaction whose start is not known yet (its meter's begin record still being read) runs
// from now for relative profiles, and a TxProfile set in that window stays with it once its
// start is known.
TEST_F(SmartChargingRequests, ATransactionWhoseStartIsNotKnownYetIsLimitedFromNow) {
    Json txDefault = profile(1, "TxDefaultProfile", 0, {{0, 7000}}, "W", "Relative");
    txDefault["chargingSchedule"]["duration"] = 600;
    ASSERT_EQ(set_(0, txDefault), "Accepted");
    auto session = charging("Plug1", 1, 41);
    session->state = domain::Sessions::INITIALIZATION;
    session->transactionStart.time.reset();
    EXPECT_EQ(handler().limitInForce(1, now()), 7000.0);
    EXPECT_EQ(composite(1, 600)["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"], 7000.0);
    ASSERT_EQ(set_(1, profile(2, "TxProfile", 0, {{0, 5000}}, "W", "Relative")), "Accepted");
    EXPECT_EQ(handler().limitInForce(1, now()), 5000.0);
    // Its start is known (a moment ago): the same transaction, held by the same profile.
    run(5);
    session->transactionStart.time = now() - 3;
    session->state = domain::Sessions::TRANSACTION_RUNNING;
    run(1);
    EXPECT_EQ(handler().limitInForce(1, now()), 5000.0);
    EXPECT_EQ(handler().installed().size(), 2u);
    run(600);
    EXPECT_EQ(handler().limitInForce(1, now()), 5000.0);
}

// A relative schedule counts the time its transaction ran, whatever the wall clock does: set
// back an hour, then forward five, an 11 kW profile of four hours holds its 11 kW and ends four
// hours after the start.
TEST_F(SmartChargingRequests, ARelativeProfileCountsTheTimeRunNotTheWallClock) {
    SentLimits& sent = *recordLimits(router);
    Json txDefault = profile(1, "TxDefaultProfile", 0, {{0, 11000}}, "W", "Relative");
    txDefault["chargingSchedule"]["duration"] = 4 * 3600;
    ASSERT_EQ(set_(0, txDefault), "Accepted");
    charging("Plug1", 1, 41);
    run(600);
    EXPECT_EQ(sent.last["Plug1"], 11000.0);
    const std::pair<double, double> steps[] = {{-3600, 600}, {5 * 3600, 600}};
    for (const auto& [step, after] : steps) {
        SCOPED_TRACE(step);
        stepWallClock(step);
        run(after);
        EXPECT_EQ(sent.last["Plug1"], 11000.0);
        EXPECT_EQ(handler().limitInForce(1, now()), 11000.0);
    }
    // 30 minutes ran so far: the composite shows the rest of the four hours.
    const Json composite = this->composite(1, 6 * 3600)["chargingSchedule"];
    EXPECT_EQ(composite["duration"], 4 * 3600 - 1800);
    run(4 * 3600 - 1800);
    EXPECT_EQ(sent.last["Plug1"], std::nullopt);
}

// A restart forgets where the relative schedules of a running transaction started; the time the
// transaction has run, kept with its session, puts them back: 11 kW for an hour, then 3 kW. At
// 1.5 h the process starts again: the plug stays at 3 kW, right after and 30 minutes later,
// whether the clock was right, 1 h ahead at the start and corrected since, or the start is not
// known.
TEST_F(SmartChargingRequests, ARestartNeverMovesARelativeProfileBackToAnEarlierPeriod) {
    ASSERT_EQ(set_(0, profile(1, "TxDefaultProfile", 0, {{0, 11000}, {3600, 3000}}, "W", "Relative")),
              "Accepted");
    struct Case {
        const char* what;
        double aheadAtStart;  // s the wall clock reads ahead at the start, corrected 10 min on
        bool startKnown;
    } cases[] = {{"clock right", 0.0, true}, {"clock 1 h ahead, corrected", 3600.0, true}, {"start unknown", 0.0, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SentLimits& sent = *recordLimits(router);
        if (c.aheadAtStart != 0.0) stepWallClock(c.aheadAtStart);
        auto session = charging("Plug1", 1, 41 + n);
        session->sessionId = "S-restart-" + std::to_string(n++);
        if (!c.startKnown) session->transactionStart.time.reset();
        // The session's account of its running time, as the charge point controller keeps it.
        const auto runFor = [&](double seconds) {
            for (double left = seconds; left > 0; left -= 10.0) {
                run(std::min(left, 10.0));
                session->fTransactionRunningTime += std::min(left, 10.0);
            }
        };
        runFor(600);
        EXPECT_EQ(sent.last["Plug1"], 11000.0);
        if (c.aheadAtStart != 0.0) stepWallClock(-c.aheadAtStart);
        runFor(3600 + 1800 - 600);
        ASSERT_EQ(sent.last["Plug1"], 3000.0);
        restart();
        SentLimits& after = *recordLimits(router);
        run(1);
        EXPECT_EQ(handler().limitInForce(1, now()), 3000.0);
        runFor(1800);
        EXPECT_EQ(handler().limitInForce(1, now()), 3000.0);
        EXPECT_NE(after.last["Plug1"], 11000.0);
        rec.sessions.erase("Plug1");
        run(10);
    }
}

// A transaction whose start is not known yet runs its relative schedules from the moment they
// first held it: they step on to their next periods meanwhile.
TEST_F(SmartChargingRequests, ARelativeProfileStepsOnWhileTheStartIsNotKnown) {
    SentLimits& sent = *recordLimits(router);
    ASSERT_EQ(set_(0, profile(1, "TxDefaultProfile", 0, {{0, 11000}, {3600, 3000}}, "W", "Relative")),
              "Accepted");
    auto session = charging("Plug1", 1, 41);
    session->transactionStart.time.reset();
    run(10);
    EXPECT_EQ(sent.last["Plug1"], 11000.0);
    run(3600);
    EXPECT_EQ(sent.last["Plug1"], 3000.0);
    EXPECT_EQ(handler().limitInForce(1, now()), 3000.0);
}

// The composite covers the duration asked for: a daily window and the next day's within two
// days, the hours between them at what the plug reports it can deliver at most. Connector 0's
// is what the charger as a whole may draw: within its maximum, no more than its connectors' own
// limits together.
TEST_F(SmartChargingRequests, TheCompositeCoversTheDurationAskedForAndConnectorZeroTheCharger) {
    cpc.plugs.at("Plug1")->MaxPower = 50000;
    Json daily = profile(1, "TxDefaultProfile", 0, {{0, 7000}}, "W", "Recurring");
    daily["recurrencyKind"] = "Daily";
    daily["chargingSchedule"]["startSchedule"] = getOcppTimestamp(now() + 3600 - 86400);
    daily["chargingSchedule"]["duration"] = 7200;
    ASSERT_EQ(set_(1, daily), "Accepted");
    Json answer = composite(1, 2 * 86400);
    EXPECT_EQ(answer["scheduleStart"], getOcppTimestamp(now()));
    EXPECT_EQ(answer["chargingSchedule"]["duration"], 2 * 86400);
    EXPECT_EQ(answer["chargingSchedule"]["chargingSchedulePeriod"], Json::parse(R"([
        {"startPeriod": 0, "limit": 50000.0, "numberPhases": 3},
        {"startPeriod": 3600, "limit": 7000.0, "numberPhases": 3},
        {"startPeriod": 10800, "limit": 50000.0, "numberPhases": 3},
        {"startPeriod": 90000, "limit": 7000.0, "numberPhases": 3},
        {"startPeriod": 97200, "limit": 50000.0, "numberPhases": 3}])"));
    // Nothing limits connector 2: no schedule.
    EXPECT_FALSE(composite(2, 2 * 86400).contains("chargingSchedule"));
    ASSERT_EQ(answerPayload("ClearChargingProfile", Json::object()), Json({{"status", "Accepted"}}));

    struct Step {
        const char* what;
        int connectorId;
        Json profile;
        double whole;  // W connector 0's composite gives
    };
    const Step steps[] = {
        {"3 kW for each connector", 0, profile(2, "TxDefaultProfile", 0, {{0, 3000}}), 6000.0},
        {"a maximum of 5 kW", 0, profile(3, "ChargePointMaxProfile", 0, {{0, 5000}}), 5000.0},
        {"1 kW for connector 2", 2, profile(4, "TxDefaultProfile", 1, {{0, 1000}}), 4000.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(set_(step.connectorId, step.profile), "Accepted");
        EXPECT_EQ(composite(0, 600)["chargingSchedule"]["chargingSchedulePeriod"],
                  Json::array({{{"startPeriod", 0}, {"limit", step.whole}, {"numberPhases", 3}}}));
    }
}

TEST_F(SmartChargingRequests, ReplacementCountLimitAndClearing) {
    ASSERT_EQ(set_(1, profile(1, "TxDefaultProfile", 0, {{0, 1000}})), "Accepted");
    // Same id: replaced (also on another connector); same purpose and stack level: replaced.
    ASSERT_EQ(set_(2, profile(1, "TxDefaultProfile", 0, {{0, 2000}})), "Accepted");
    ASSERT_EQ(set_(2, profile(2, "TxDefaultProfile", 0, {{0, 3000}})), "Accepted");
    ASSERT_EQ(handler().installed().size(), 1u);
    EXPECT_EQ(handler().limitInForce(2, now()), 3000.0);
    EXPECT_EQ(handler().limitInForce(1, now()), std::nullopt);

    ASSERT_EQ(set_(1, profile(3, "TxDefaultProfile", 1, {{0, 1000}})), "Accepted");
    ASSERT_EQ(set_(1, profile(4, "TxDefaultProfile", 2, {{0, 1000}})), "Accepted");
    ASSERT_EQ(set_(0, profile(5, "ChargePointMaxProfile", 0, {{0, 1000}})), "Accepted");
    // MaxChargingProfilesInstalled (4) reached; a replacement still goes.
    EXPECT_EQ(set_(1, profile(6, "TxDefaultProfile", 3, {{0, 1000}})), "Rejected");
    EXPECT_EQ(set_(1, profile(4, "TxDefaultProfile", 2, {{0, 1500}})), "Accepted");
    EXPECT_EQ(handler().installed().size(), 4u);

    struct Case {
        Json payload;
        const char* status;
        std::size_t left;
    };
    const Case cases[] = {
        {{{"id", 77}}, "Unknown", 4},
        {{{"chargingProfilePurpose", "TxDefaultProfile"}, {"stackLevel", 1}}, "Accepted", 3},
        {{{"connectorId", 0}}, "Accepted", 2},
        {{{"id", 2}}, "Accepted", 1},
        {Json::object(), "Accepted", 0},
        {Json::object(), "Unknown", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(answerPayload("ClearChargingProfile", c.payload), Json({{"status", c.status}}));
        EXPECT_EQ(handler().installed().size(), c.left);
    }
}

TEST_F(SmartChargingRequests, GetCompositeScheduleRefusesWhatItCannotReport) {
    for (const Json& payload : {Json({{"connectorId", 9}, {"duration", 60}}),
                                Json({{"connectorId", 1}, {"duration", -1}}),
                                Json({{"connectorId", 1}, {"duration", 60}, {"chargingRateUnit", "kW"}})}) {
        SCOPED_TRACE(payload.dump());
        EXPECT_EQ(answerPayload("GetCompositeSchedule", payload), Json({{"status", "Rejected"}}));
    }
}

// The limit in force reaches the plugs: at once on SetChargingProfile, at a later profile's
// start, and lifted by ClearChargingProfile.
TEST_F(SmartChargingRequests, LimitsInForceAreSentToThePlugsWhenTheyChange) {
    SentLimits& sent = *recordLimits(router);
    using Sent = std::map<std::string, std::optional<double>>;
    ASSERT_EQ(set_(0, profile(1, "TxDefaultProfile", 0, {{0, 16}}, "A")), "Accepted");
    loop.runReady();
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 11040.0}, {"Plug2", 11040.0}}));  // 3 x 230 V x 16 A

    // 7 kW on connector 2 from ten minutes on: nothing changes before its start.
    Json later = profile(2, "TxDefaultProfile", 0, {{0, 7000}});
    later["chargingSchedule"]["startSchedule"] = getOcppTimestamp(now() + 600);
    ASSERT_EQ(set_(2, later), "Accepted");
    run(599);
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 11040.0}, {"Plug2", 11040.0}}));
    run(2);
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 11040.0}, {"Plug2", 7000.0}}));

    EXPECT_EQ(answerPayload("ClearChargingProfile", Json::object()), Json({{"status", "Accepted"}}));
    loop.runReady();
    EXPECT_EQ(sent.last, (Sent{{"Plug1", std::nullopt}, {"Plug2", std::nullopt}}));
    // Nothing installed: no more checks, nothing more sent.
    const int before = sent.count;
    run(60);
    EXPECT_EQ(sent.count, before);
}

// A ChargePointMaxProfile bounds what all plugs draw together: the plugs whose transaction runs
// share it, one whose own profile gives it less leaves the rest to the others, and one without a
// transaction holds no share. GetCompositeSchedule answers the charge point's limit for
// connector 0 and a connector's own within it for a connector.
TEST_F(SmartChargingRequests, TheChargePointMaximumIsSharedBetweenThePlugsThatCharge) {
    SentLimits& sent = *recordLimits(router);
    using Sent = std::map<std::string, std::optional<double>>;
    const double max = 3 * 230.0 * 16;  // 11040 W
    ASSERT_EQ(set_(0, profile(1, "ChargePointMaxProfile", 0, {{0, 16}}, "A")), "Accepted");
    loop.runReady();
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 0.0}, {"Plug2", 0.0}}));

    struct Step {
        const char* what;
        std::function<void()> change;
        Sent limits;
    };
    const Step steps[] = {
        {"Plug1 charges alone",
         [&] { charging("Plug1", 1, 41); },
         {{"Plug1", max}, {"Plug2", 0.0}}},
        {"both charge",
         [&] { charging("Plug2", 2, 42); },
         {{"Plug1", max / 2}, {"Plug2", max / 2}}},
        {"a negative TxDefaultProfile is refused",
         [&] {
             EXPECT_EQ(set_(2, profile(4, "TxDefaultProfile", 0, {{0, -1}}, "A")), "Rejected");
         },
         {{"Plug1", max / 2}, {"Plug2", max / 2}}},
        {"a TxProfile holds Plug2 below its share",
         [&] {
             ASSERT_EQ(set_(2, profile(2, "TxProfile", 0, {{0, 3000}})), "Accepted");
         },
         {{"Plug1", max - 3000}, {"Plug2", 3000.0}}},
        {"Plug2's transaction ends",
         [&] { rec.sessions.erase("Plug2"); },
         {{"Plug1", max}, {"Plug2", 0.0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Within one check of the limits.
        run(ReceivedOcppMessageHandlers::PROFILE_LIMIT_CHECK_INTERVAL);
        EXPECT_EQ(sent.last, step.limits);
        EXPECT_LE(sent.last["Plug1"].value_or(INFINITY) + sent.last["Plug2"].value_or(INFINITY),
                  max);
    }

    charging("Plug2", 2, 43);
    ASSERT_EQ(set_(2, profile(3, "TxProfile", 0, {{0, 3000}})), "Accepted");
    const auto firstLimit = [&](int connectorId) {
        return composite(connectorId,
                         600)["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"];
    };
    EXPECT_EQ(firstLimit(0), max);
    EXPECT_EQ(firstLimit(1), max);
    EXPECT_EQ(firstLimit(2), 3000.0);
}

// A share that moves from one plug to another is cut where it was before it is raised where it
// goes, whichever plug comes first in the plug map: at no moment do the limits the plugs hold
// add up to more than the maximum.
TEST_F(SmartChargingRequests, CutsReachThePlugsBeforeRaises) {
    auto held = std::make_shared<std::map<std::string, double>>();
    auto most = std::make_shared<double>(0.0);
    router.registerHandler<domain::PlugPowerLimitMsg>(
        [held, most](const domain::PlugPowerLimitMsg& m) {
            (*held)[m.plugName] = m.powerLimit.value_or(std::numeric_limits<double>::infinity());
            double together = 0.0;
            for (const auto& [plug, limit] : *held) together += limit;
            *most = std::max(*most, together);
        });
    const double max = 3 * 230.0 * 16;  // 11040 W
    ASSERT_EQ(set_(0, profile(1, "ChargePointMaxProfile", 0, {{0, 16}}, "A")), "Accepted");
    loop.runReady();
    struct Step {
        const char* what;
        std::function<void()> change;
        double plug1, plug2;
    };
    const Step steps[] = {
        {"Plug2 charges alone", [&] { charging("Plug2", 2, 41); }, 0.0, max},
        {"Plug1 starts", [&] { charging("Plug1", 1, 42); }, max / 2, max / 2},
        {"Plug2 ends", [&] { rec.sessions.erase("Plug2"); }, max, 0.0},
        {"Plug2 starts again", [&] { charging("Plug2", 2, 43); }, max / 2, max / 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        run(ReceivedOcppMessageHandlers::PROFILE_LIMIT_CHECK_INTERVAL);
        EXPECT_EQ(*held,
                  (std::map<std::string, double>{{"Plug1", step.plug1}, {"Plug2", step.plug2}}));
        EXPECT_LE(*most, max);
    }
}

// A charger process that started again has the limits in force within two checks: the control
// process, whose plugs' consumers lost them, and this one, which keeps the ChargePointMaxProfiles
// and TxDefaultProfiles (a TxProfile ends with its transaction).
TEST_F(SmartChargingRequests, LimitsInForceReachAProcessThatStartedAgain) {
    SentLimits& sent = *recordLimits(router);
    using Sent = std::map<std::string, std::optional<double>>;
    charging("Plug1", 1, 41);
    ASSERT_EQ(set_(0, profile(1, "TxDefaultProfile", 0, {{0, 7000}})), "Accepted");
    ASSERT_EQ(set_(1, profile(2, "TxProfile", 0, {{0, 5000}})), "Accepted");
    loop.runReady();
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 5000.0}, {"Plug2", 7000.0}}));

    // The control process started again: it knows no limit.
    sent.last.clear();
    run(2 * ReceivedOcppMessageHandlers::PROFILE_LIMIT_CHECK_INTERVAL);
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 5000.0}, {"Plug2", 7000.0}}));

    // This process started again (its transaction gone with the charger): the stored profiles
    // are in force at once, the TxProfile is not.
    rec.sessions.clear();
    ASSERT_EQ(set_(0, profile(3, "ChargePointMaxProfile", 0, {{0, 9000}})), "Accepted");
    sent.last.clear();
    build();
    startRecording();
    running();
    loop.runReady();
    EXPECT_EQ(handler().installed().size(), 2u);
    EXPECT_EQ(handler().limitInForce(0, now()), 9000.0);
    EXPECT_EQ(handler().limitInForce(2, now()), 7000.0);
    // No transaction runs: no share of the maximum yet.
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 0.0}, {"Plug2", 0.0}}));
    charging("Plug1", 1, 44);
    run(ReceivedOcppMessageHandlers::PROFILE_LIMIT_CHECK_INTERVAL);
    EXPECT_EQ(sent.last, (Sent{{"Plug1", 7000.0}, {"Plug2", 0.0}}));

    // Cleared, also for the next start.
    EXPECT_EQ(answerPayload("ClearChargingProfile", Json::object()),
              Json({{"status", "Accepted"}}));
    sent.last.clear();
    build();
    startRecording();
    running();
    loop.runReady();
    EXPECT_TRUE(handler().installed().empty());
    EXPECT_EQ(sent.last, (Sent{{"Plug1", std::nullopt}, {"Plug2", std::nullopt}}));
}

}  // namespace
}  // namespace ocpp::testing
