// SetChargingProfile requests converted into the smart-charging component's profiles.

#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ocpp;
using C = OcppController;
using PS = ProfilingStructure;
using Period = PS::ProfilingSchedule::ProfilingSchedulePeriods;

namespace {

// Runs JSON charging profiles through the controller's conversion and checks the pair it returns,
// an optional profile and an optional message. Each case starts from the valid `baseProfile`,
// changes it, and goes through `convert`, which wraps it in a request; `accepted` additionally
// insists on a profile without a message. A refusal is a message with no profile, while a slow
// conversion yields both, so a message alone does not mean refusal. The clock is passed in, which
// keeps timing out of all tests but the last.
constexpr double kStart = 1714557600;  // 2024-05-01T10:00:00Z

// A relative TxDefaultProfile with one schedule of one 16 A period; cases change it.
Json baseProfile() {
    // Valid as it stands, so a case that changes one thing is refused for that one thing. The
    // tests rely on its values: id 5, stack level 2 and a duration of 3600 s. It names no
    // `numberPhases`, which counts as three.
    return Json::parse(R"({
        "chargingProfileId": 5, "stackLevel": 2, "chargingProfilePurpose": "TxDefaultProfile",
        "chargingProfileKind": "Relative",
        "chargingSchedule": {"chargingRateUnit": "A", "duration": 3600,
                             "chargingSchedulePeriod": [{"startPeriod": 0, "limit": 16}]}})");
}

// A clock that stands still: a loaded machine never makes a conversion look slow.
double frozen() { return 100.0; }

// The connector id travels beside the profile in the request body, not inside it. With the default
// clock start and end are equal, so the slow-conversion message cannot appear.
C::ProfileConversion convert(const Json& profile, int connectorId = 1,
                             const std::function<double()>& now = frozen) {
    SetChargingProfileRequest request;
    request.setBody(Json{{"connectorId", connectorId}, {"csChargingProfiles", profile}});
    return C::convertOcppSmartChargingProfileToProfilingStructure(request, now);
}

// Throws on a refusal because GoogleTest's ASSERT macros cannot be used in a function that returns
// a value. `*message` is evaluated only when the expectation fails, that is, when there is a
// message to read.
PS accepted(const Json& profile, int connectorId = 1) {
    auto [result, message] = convert(profile, connectorId);
    EXPECT_FALSE(message) << *message;
    if (!result) throw std::runtime_error("refused");
    return *result;
}

}  // namespace

TEST(SmartChargingConversion, RefusalsNameTheRuleThatFailed) {
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        int connectorId;
        std::string text;
    };
    // The text "None" counts as a missing value. "-0.5" guards the order of steps: cut to a whole
    // number first it would become 0 and pass, so the sign has to be checked before the fraction
    // is dropped.
    const std::vector<Case> cases{
        {"no id", [](Json& p) { p.erase("chargingProfileId"); }, 1,
         "*** Please specify a chargingProfileId ***"},
        {"id None", [](Json& p) { p["chargingProfileId"] = "None"; }, 1,
         "*** Please specify a chargingProfileId ***"},
        {"stack level None", [](Json& p) { p["stackLevel"] = "None"; }, 1,
         "*** Please specify a stackLevel ***"},
        {"recurring without recurrency", [](Json& p) { p["chargingProfileKind"] = "Recurring"; }, 1,
         "*** recurrencyKind not valid ***"},
        {"recurring monthly",
         [](Json& p) {
             // The kind is valid here, so it is the unsupported recurrency that refuses the
             // profile, with the same text as when it is absent.
             p["chargingProfileKind"] = "Recurring";
             p["recurrencyKind"] = "Monthly";
         },
         1, "*** recurrencyKind not valid ***"},
        {"kind in lower case", [](Json& p) { p["chargingProfileKind"] = "absolute"; }, 1,
         "*** chargingProfileKind not valid ***"},
        {"recurring TxProfile",
         [](Json& p) {
             // Daily recurrence is fine for other purposes; the combination with TxProfile is what
             // fails. The rule is reported ahead of the missing `startSchedule`, which this
             // profile lacks too.
             p["chargingProfileKind"] = "Recurring";
             p["recurrencyKind"] = "Daily";
             p["chargingProfilePurpose"] = "TxProfile";
         },
         1, "*** TxProfile has to be of chargingProfileKind 'Relative' or 'Absolute' ***"},
        {"charge point maximum on connector 1",
         [](Json& p) { p["chargingProfilePurpose"] = "ChargePointMaxProfile"; }, 1,
         "*** ChargePointMaxProfile can only be set to connectorId 0 ***"},
        {"no schedule", [](Json& p) { p.erase("chargingSchedule"); }, 1,
         "*** Please specify a chargingSchedule ***"},
        {"absolute without start", [](Json& p) { p["chargingProfileKind"] = "Absolute"; }, 1,
         "*** Please specify startSchedule for Absolute and Recurring profiles, even if it is in "
         "the past ***"},
        {"no periods", [](Json& p) { p["chargingSchedule"].erase("chargingSchedulePeriod"); }, 1,
         "*** Please specify at least one chargingSchedulePeriod ***"},
        {"watts without a limit",
         [](Json& p) {
             // Watts without a limit break a named rule, whereas amperes without one end in the
             // formation violation tested below. An unknown unit such as "kW" gets the same text
             // as this case.
             p["chargingSchedule"]["chargingRateUnit"] = "W";
             p["chargingSchedule"]["chargingSchedulePeriod"][0].erase("limit");
         },
         1, "*** Please specify a powerLimit for each period ***"},
        {"kilowatts", [](Json& p) { p["chargingSchedule"]["chargingRateUnit"] = "kW"; }, 1,
         "*** Please specify a powerLimit for each period ***"},
        {"negative amperes",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = -1; }, 1,
         "*** A limit cannot be negative ***"},
        {"negative fraction of an ampere",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = "-0.5"; }, 1,
         "*** A limit cannot be negative ***"},
        {"negative watts",
         [](Json& p) {
             // Watts are not multiplied by phases, so their sign is tested separately from that of
             // amperes.
             p["chargingSchedule"]["chargingRateUnit"] = "W";
             p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = -690;
         },
         1, "*** A limit cannot be negative ***"},
        {"negative phase count",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["numberPhases"] = -1; },
         1, "*** A limit cannot be negative ***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json profile = baseProfile();
        c.change(profile);
        const auto [result, message] = convert(profile, c.connectorId);
        EXPECT_FALSE(result);
        EXPECT_EQ(message.value_or("<none>"), c.text);
    }
}

TEST(SmartChargingConversion, ValuesThatAreNoNumbersGiveTheFormationViolation) {
    // Here the value is present or needed but cannot be turned into a number or a time. The text
    // between this prefix and the closing " !!!" depends on the failed value, so the checks cover
    // only the two ends.
    const std::string prefix = "!!! Formation violation -> Parser throws exception ";
    // An id given as text is fine when it is whole ("12" is accepted further down), but "5.5" is
    // refused rather than cut to 5. 1e300 and "inf" do parse as floating-point numbers, yet no
    // 64-bit watt value can hold them, so they must be caught before the conversion to an integer.
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases{
        {"id a word", [](Json& p) { p["chargingProfileId"] = "five"; }},
        {"id a decimal text", [](Json& p) { p["chargingProfileId"] = "5.5"; }},
        {"amperes without a limit",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0].erase("limit"); }},
        {"limit not a number",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = "lots"; }},
        {"limit beyond any charger",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = 1e300; }},
        {"limit infinite",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = "inf"; }},
        {"watts not a number",
         [](Json& p) {
             // "NaN" also parses as a floating-point number, and it compares false with
             // everything, so a test for negative limits alone would let it through.
             p["chargingSchedule"]["chargingRateUnit"] = "W";
             p["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = "NaN";
         }},
        {"start period a word",
         [](Json& p) { p["chargingSchedule"]["chargingSchedulePeriod"][0]["startPeriod"] = "x"; }},
        {"absolute with an unreadable start and a duration",
         [](Json& p) {
             // The start is present, so the rule about a missing `startSchedule` does not apply
             // and the failure comes from reading it.
             p["chargingProfileKind"] = "Absolute";
             p["chargingSchedule"]["startSchedule"] = "yesterday";
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Json profile = baseProfile();
        change(profile);
        const auto [result, message] = convert(profile);
        EXPECT_FALSE(result);
        ASSERT_TRUE(message);
        // `rfind` with position 0 looks only at the start of the string, so this is a starts-with
        // test.
        EXPECT_EQ(message->rfind(prefix, 0), 0u) << *message;
        EXPECT_EQ(message->substr(message->size() - 4), " !!!");
    }

    // A request whose profile was never filled in.
    SetChargingProfileRequest bare;
    // No body was set at all; the conversion must answer with a message and not let an exception
    // escape to its caller.
    const auto [result, message] =
        C::convertOcppSmartChargingProfileToProfilingStructure(bare, frozen);
    EXPECT_FALSE(result);
    EXPECT_EQ(message.value_or("").rfind(prefix, 0), 0u);
}

TEST(SmartChargingConversion, IdentityTypeTransactionAndPurpose) {
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        int connectorId;
        std::int64_t id;
        PS::Type type;
        std::optional<std::int64_t> transactionId;
        std::string purpose;
    };
    // Kind and start are set together, because an absolute profile without `startSchedule` is
    // refused.
    const auto absolute = [](Json& p) {
        p["chargingProfileKind"] = "Absolute";
        p["chargingSchedule"]["startSchedule"] = "2024-05-01T10:00:00Z";
    };
    // An id of 0 must not be mistaken for a missing one. A purpose outside the known ones does not
    // refuse the profile; it is accepted with an empty `purpose`.
    const std::vector<Case> cases{
        {"zero is an id", [](Json& p) { p["chargingProfileId"] = 0; }, 1, 0,
         PS::TYPE_RELATIVE_TO_START_OF_CHARGE, std::nullopt, "TxDefaultProfile"},
        {"id as text", [](Json& p) { p["chargingProfileId"] = "12"; }, 1, 12,
         PS::TYPE_RELATIVE_TO_START_OF_CHARGE, std::nullopt, "TxDefaultProfile"},
        {"relative default profile keeps its transaction",
         [](Json& p) { p["transactionId"] = 7; }, 1, 5, PS::TYPE_RELATIVE_TO_START_OF_CHARGE, 7,
         "TxDefaultProfile"},
        {"absolute default profile ignores the transaction",
         [&](Json& p) {
             // The same transaction id is kept when this default profile is relative, so kind and
             // purpose together decide whether it survives.
             absolute(p);
             p["transactionId"] = 7;
         },
         1, 5, PS::TYPE_ABSOLUTE, std::nullopt, "TxDefaultProfile"},
        {"TxProfile without transaction",
         [](Json& p) { p["chargingProfilePurpose"] = "TxProfile"; }, 1, 5,
         PS::TYPE_RELATIVE_TO_START_OF_CHARGE, std::nullopt, "TxProfile"},
        {"absolute TxProfile with transaction",
         [&](Json& p) {
             absolute(p);
             p["chargingProfilePurpose"] = "TxProfile";
             // Given as text on purpose: "9" has to arrive as the number 9. Unlike the default
             // profile, an absolute TxProfile keeps its transaction.
             p["transactionId"] = "9";
         },
         1, 5, PS::TYPE_ABSOLUTE, 9, "TxProfile"},
        {"hourly charge point maximum on connector 0",
         [](Json& p) {
             // Connector 0 is required for this purpose; on connector 1 the same purpose is
             // refused.
             p["chargingProfileKind"] = "Recurring";
             p["recurrencyKind"] = "Hourly";
             p["chargingProfilePurpose"] = "ChargePointMaxProfile";
             p["chargingSchedule"]["startSchedule"] = "2024-05-01T10:00:00Z";
         },
         0, 5, PS::TYPE_RECURRING_HOURLY, std::nullopt, "ChargePointMaxProfile"},
        {"weekly", [](Json& p) {
             p["chargingProfileKind"] = "Recurring";
             p["recurrencyKind"] = "Weekly";
             p["chargingSchedule"]["startSchedule"] = "2024-05-01T10:00:00Z";
         },
         1, 5, PS::TYPE_RECURRING_WEEKLY, std::nullopt, "TxDefaultProfile"},
        {"unknown purpose is kept out", [](Json& p) { p["chargingProfilePurpose"] = "Other"; }, 1,
         5, PS::TYPE_RELATIVE_TO_START_OF_CHARGE, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json profile = baseProfile();
        c.change(profile);
        const PS result = accepted(profile, c.connectorId);
        EXPECT_EQ(result.id, c.id);
        // The priority is the stack level, which none of the cases touch.
        EXPECT_EQ(result.priority, 2);
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.transactionId, c.transactionId);
        EXPECT_EQ(result.purpose, c.purpose);
    }
}

TEST(SmartChargingConversion, ValidityWindow) {
    Json profile = baseProfile();
    profile["chargingProfileKind"] = "Absolute";
    profile["chargingSchedule"]["startSchedule"] = "2024-05-01T10:00:00Z";

    // validTo before the end of the schedule: raised to it.
    profile["validTo"] = "2024-05-01T10:30:00Z";
    // "+00:00" and "Z" are the same offset, so 09:00 is one hour before `kStart`.
    profile["validFrom"] = "2024-05-01T09:00:00+00:00";
    PS result = accepted(profile);
    ASSERT_EQ(result.schedules.size(), 1u);
    EXPECT_EQ(result.schedules[0].absStart, kStart);
    // 10:30 would be `kStart` + 1800, but the schedule runs 3600 s from 10:00, so the validity is
    // stretched to 11:00.
    EXPECT_EQ(result.validTo, kStart + 3600);
    EXPECT_EQ(result.validFrom, kStart - 3600);

    // A later validTo stays.
    profile["validTo"] = "2024-05-02T00:00:00Z";
    // Midnight is 14 hours after 10:00 and thus later than the schedule's end at 11:00, so nothing
    // is raised.
    EXPECT_EQ(accepted(profile).validTo, kStart + 14 * 3600);

    // A relative profile ignores its start.
    Json relative = baseProfile();
    relative["chargingSchedule"]["startSchedule"] = "2024-05-01T10:00:00Z";
    result = accepted(relative);
    // With no absolute start there is no end to raise `validTo` to, so it keeps the value of a
    // freshly made structure.
    EXPECT_EQ(result.validTo, PS{}.validTo);
    EXPECT_FALSE(result.schedules[0].absStart);

    // A date-time that is no date refuses the profile, never reads as another or as none.
    const std::pair<const char*, const char*> unreadable[] = {
        {"validTo", "soon"}, {"validTo", "2024-06-31T00:00:00Z"}, {"validFrom", "2024-13-45T25:61:61Z"}};
    for (const auto& [field, text] : unreadable) {
        SCOPED_TRACE(text);
        Json p = baseProfile();
        p[field] = text;
        auto [refused, message] = convert(p);
        EXPECT_FALSE(refused);
        EXPECT_NE(message.value_or("").find(std::string(field) + " is not a date-time"), std::string::npos);
    }
    // A relative profile drops a readable start, yet an unreadable one still refuses it, so the
    // text is checked whatever the kind. An offset of 99:99 does not exist.
    for (const char* kind : {"Absolute", "Relative"}) {
        SCOPED_TRACE(kind);
        Json p = baseProfile();
        p["chargingProfileKind"] = kind;
        p["chargingSchedule"]["startSchedule"] = "2024-05-01T10:00:00+99:99";
        EXPECT_FALSE(convert(p).first);
    }
}

TEST(SmartChargingConversion, PeriodsSortedWithTheirEnds) {
    struct Case {
        std::string name;
        Json schedule;
        // Each entry reads start, end, watts, phases, with both times in seconds from the start of
        // the schedule.
        std::vector<Period> periods;
    };
    // Each period ends where the next one starts, and the last at the duration. Watts are whole
    // amperes times 230 V times phases: 16 A on three phases give 11040, 6 A on one give 1380. For
    // equal starts the sort must be stable: 2000 W came first and gets the empty span 30 to 30,
    // while 1000 W rules from 30 to 60. Five phases count as three, zero phases give 0 W.
    const std::vector<Case> cases{
        {"out of order",
         Json::parse(R"({"chargingRateUnit": "A", "duration": 7200, "chargingSchedulePeriod": [
             {"startPeriod": 0, "limit": 16}, {"startPeriod": 3600, "limit": 10},
             {"startPeriod": 1800, "limit": 6, "numberPhases": 1}]})"),
         {{0, 1800, 11040, 3}, {1800, 3600, 1380, 1}, {3600, 7200, 6900, 3}}},
        {"equal starts keep their order",
         Json::parse(R"({"chargingRateUnit": "W", "duration": 60, "chargingSchedulePeriod": [
             {"startPeriod": 30, "limit": 2000}, {"startPeriod": 30, "limit": 1000},
             {"startPeriod": "0", "limit": "11000.7"}]})"),
         {{0, 30, 11000, 3}, {30, 30, 2000, 3}, {30, 60, 1000, 3}}},
        {"no duration: the last period is open-ended",
         Json::parse(R"({"chargingRateUnit": "A", "chargingSchedulePeriod": [
             {"startPeriod": 0, "limit": 16.9, "numberPhases": "3"}]})"),
         {{0, PS::OPEN_ENDED, 11040, 3}}},
        {"phases beyond three are capped in power and count",
         Json::parse(R"({"chargingRateUnit": "A", "duration": 10, "chargingSchedulePeriod": [
             {"startPeriod": 0, "limit": 10, "numberPhases": 5},
             {"startPeriod": 5, "limit": 10, "numberPhases": 0}]})"),
         {{0, 5, 6900, 3}, {5, 10, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json profile = baseProfile();
        // Replaces the whole schedule, so the base profile's duration does not leak into the case
        // that has none.
        profile["chargingSchedule"] = c.schedule;
        const PS result = accepted(profile);
        ASSERT_EQ(result.schedules.size(), 1u);
        EXPECT_EQ(result.schedules[0].periods, c.periods);
    }

    // Two schedules stay in message order.
    Json profile = baseProfile();
    // Copied before the field is turned into an array below. A schedule may come as a single
    // object or as an array, and the differing durations show which one ended up where.
    Json second = profile["chargingSchedule"];
    second["duration"] = 60;
    profile["chargingSchedule"] = Json::array({profile["chargingSchedule"], second});
    const PS result = accepted(profile);
    ASSERT_EQ(result.schedules.size(), 2u);
    EXPECT_EQ(result.schedules[0].duration, 3600);
    EXPECT_EQ(result.schedules[1].duration, 60);
}

TEST(SmartChargingConversion, PowerForLimit) {
    struct Case {
        Json phases;
        Json limit;
        std::string unit;
        // Empty when no power can be given: the unit is neither "A" nor "W", or a limit in watts
        // is empty.
        std::optional<std::int64_t> watts;
    };
    // Phases that are empty, null or "None" count as three. Amperes lose their fraction before the
    // multiplication: 16.9 A becomes 16 × 230 × 3 = 11040, not 11661. Watts ignore the phases, so
    // 7400 W on two phases stays 7400. Units are case-sensitive, which is why "w" and "a" give
    // nothing.
    const std::vector<Case> cases{
        {"", 16, "A", 11040},        {nullptr, 16, "A", 11040},   {"None", 16, "A", 11040},
        {1, 16, "A", 3680},          {"2", "16", "A", 7360},      {3, 16.9, "A", 11040},
        {5, 10, "A", 6900},          {0, 10, "A", 0},             {"", 11000.7, "W", 11000},
        {2, "7400", "W", 7400},      {"", "", "W", std::nullopt}, {"", 11000, "w", std::nullopt},
        {"", 16, "a", std::nullopt}, {"", 11, "kW", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phases.dump() + " " + c.limit.dump() + " " + c.unit);
        EXPECT_EQ(C::getPowerForLimit(Value(c.phases), Value(c.limit), c.unit), c.watts);
    }
    // An empty limit throws for amperes, although for watts it merely gives no value; callers have
    // to handle both outcomes.
    EXPECT_THROW(C::getPowerForLimit(Value(""), Value(""), "A"), std::invalid_argument);
    EXPECT_THROW(C::getPowerForLimit(Value("three"), Value(16), "A"), std::invalid_argument);
    EXPECT_THROW(C::getPowerForLimit(Value(3), Value("much"), "W"), std::invalid_argument);
}

TEST(SmartChargingConversion, SlowConversionStillGivesTheProfile) {
    double clock = 100.0;
    // Every reading moves the clock on, so the first gives 100.0 and the second 100.003, a
    // difference above the 0.002 s threshold whatever the machine's speed.
    const auto now = [&clock] {
        const double t = clock;
        clock += 0.003;  // start and end 3 ms apart
        return t;
    };
    const auto [slow, message] = convert(baseProfile(), 1, now);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->id, 5);
    ASSERT_TRUE(message);
    // Only the leading digits are compared, since 100.003 minus 100.0 is not exactly 0.003 in
    // floating point.
    EXPECT_EQ(message->rfind("!!! CONVERSION OF SMART CHARGING PROFILE TOOK 0.003", 0), 0u)
        << *message;
    EXPECT_NE(message->find("SECONDS (threshold = 0.002 seconds)"), std::string::npos) << *message;

    // The same profile with no time passing gives no message, so the message above came from the
    // clock alone.
    const auto [fast, none] = convert(baseProfile(), 1, frozen);
    EXPECT_TRUE(fast);
    EXPECT_FALSE(none);
}
