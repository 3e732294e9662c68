// SetChargingProfile requests into the smart-charging component's profiles.

#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"

#include "framework/util/NumberParsing.hpp"
#include "framework/util/Stopwatch.hpp"
#include "framework/util/TimeText.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace ocpp {

namespace {

using Profile = SetChargingProfileRequest::ChargingProfile;
using Schedule = Profile::ChargingSchedule;
using Period = Schedule::ChargingSchedulePeriod;

constexpr std::int64_t kVoltsPerPhase = 230;
constexpr std::int64_t kDefaultPhases = 3;
constexpr int kMaxPhases = 3;
// Whole numbers beyond this are no limit or identifier a central system means; refusing them
// keeps the arithmetic below exact and free of overflow.
constexpr double kLargestWhole = 9.0e15;

// Empty: none, "" or "None"; every other value, 0 included, is present.
bool isEmpty(const Value& value) {
    if (value.isNone()) return true;
    if (!value.isText()) return false;
    const std::string_view text = value.text();
    return text.empty() || text == "None";
}

std::int64_t truncated(double number, std::string_view what) {
    if (!std::isfinite(number) || std::fabs(number) >= kLargestWhole)
        throw std::out_of_range(std::string(what) + " out of range");
    return static_cast<std::int64_t>(number);  // toward zero
}

// Whole numbers as numbers or texts; decimal numbers truncated toward zero.
std::int64_t toInteger(const Value& value, std::string_view what) {
    if (value.isJson()) {
        const Json& json = value.json();
        if (json.is_number_unsigned()) {
            if (json.get<std::uint64_t>() >= static_cast<std::uint64_t>(kLargestWhole))
                throw std::out_of_range(std::string(what) + " out of range");
            return static_cast<std::int64_t>(json.get<std::uint64_t>());
        }
        if (json.is_number_integer()) return truncated(static_cast<double>(json.get<std::int64_t>()), what);
        if (json.is_number_float()) return truncated(json.get<double>(), what);
        if (json.is_string()) {
            if (const auto parsed = framework::parseInt(json.get_ref<const std::string&>()))
                return truncated(static_cast<double>(*parsed), what);
        }
    }
    throw std::invalid_argument(std::string(what) + " is not a whole number: " +
                                value.toJson().dump());
}

double toFloat(const Value& value, std::string_view what) {
    if (value.isJson()) {
        const Json& json = value.json();
        if (json.is_number()) return json.get<double>();
        if (json.is_string()) {
            if (const auto parsed = framework::parseFloat(json.get_ref<const std::string&>()))
                return *parsed;
        }
    }
    throw std::invalid_argument(std::string(what) + " is not a number: " + value.toJson().dump());
}

bool isAbsoluteOrRecurring(ProfilingStructure::Type type) {
    return type != ProfilingStructure::TYPE_RELATIVE_TO_START_OF_CHARGE;
}

int periodPhases(const Value& numberPhases) {
    if (isEmpty(numberPhases)) return kMaxPhases;
    return static_cast<int>(std::min<std::int64_t>(toInteger(numberPhases, "numberPhases"),
                                                   kMaxPhases));
}

using Conversion = OcppController::ProfileConversion;

Conversion refuse(std::string_view text) { return {std::nullopt, std::string(text)}; }

Conversion convert(const SetChargingProfileRequest& request, const framework::Stopwatch& watch) {
    using PS = ProfilingStructure;
    PS profile;
    const Profile& p = request.csChargingProfiles().as<Profile>();

    if (isEmpty(p.chargingProfileId())) return refuse("*** Please specify a chargingProfileId ***");
    profile.id = toInteger(p.chargingProfileId(), "chargingProfileId");
    if (isEmpty(p.stackLevel())) return refuse("*** Please specify a stackLevel ***");
    profile.priority = toInteger(p.stackLevel(), "stackLevel");

    const Value& kind = p.chargingProfileKind();
    const auto kindIs = [&kind](std::string_view word) {
        return kind.isText() && kind.text() == word;
    };
    if (kindIs(Profile::CHARGING_PROFILE_KIND_RECURRING)) {
        const Value& recurrency = p.recurrencyKind();
        const std::string_view word = recurrency.isText() ? recurrency.text() : std::string_view();
        if (word == "Daily") profile.type = PS::TYPE_RECURRING_DAILY;
        else if (word == "Weekly") profile.type = PS::TYPE_RECURRING_WEEKLY;
        else if (word == "Hourly") profile.type = PS::TYPE_RECURRING_HOURLY;
        else return refuse("*** recurrencyKind not valid ***");
    } else if (kindIs(Profile::CHARGING_PROFILE_KIND_ABSOLUTE)) {
        profile.type = PS::TYPE_ABSOLUTE;
    } else if (kindIs(Profile::CHARGING_PROFILE_KIND_RELATIVE)) {
        profile.type = PS::TYPE_RELATIVE_TO_START_OF_CHARGE;
        if (!isEmpty(p.transactionId()))
            profile.transactionId = toInteger(p.transactionId(), "transactionId");
    } else {
        return refuse("*** chargingProfileKind not valid ***");
    }

    const Value& purpose = p.chargingProfilePurpose();
    const std::string_view purposeWord = purpose.isText() ? purpose.text() : std::string_view();
    if (purposeWord == "TxProfile") {
        if (!kindIs(Profile::CHARGING_PROFILE_KIND_RELATIVE) &&
            !kindIs(Profile::CHARGING_PROFILE_KIND_ABSOLUTE))
            return refuse(
                "*** TxProfile has to be of chargingProfileKind 'Relative' or 'Absolute' ***");
        profile.transactionId =
            isEmpty(p.transactionId())
                ? std::nullopt
                : std::optional<std::int64_t>(toInteger(p.transactionId(), "transactionId"));
        profile.purpose = PS::PROFILE_PURPOSE_TX_PROFILE;
    } else if (purposeWord == PS::PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE) {
        const Value& connectorId = request.field("connectorId");
        if (!(connectorId.isJson() && connectorId.json().is_number_integer() &&
              connectorId.json().get<std::int64_t>() == 0))
            return refuse("*** ChargePointMaxProfile can only be set to connectorId 0 ***");
        profile.purpose = PS::PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE;
    } else if (purposeWord == PS::PROFILE_PURPOSE_TX_DEFAULT_PROFILE) {
        profile.purpose = PS::PROFILE_PURPOSE_TX_DEFAULT_PROFILE;
    }

    // A text that is no date-time refuses the profile.
    const auto readDate = [](const Value& value, std::string_view what) {
        if (!value.isText()) throw std::invalid_argument(std::string(what) + " is not a text");
        const auto seconds = framework::stringToSeconds(value.text());
        if (!seconds)
            throw std::invalid_argument(std::string(what) + " is not a date-time: " +
                                        std::string(value.text()));
        return *seconds;
    };
    const auto dateOf = [&readDate](const Value& value, std::string_view what) -> std::optional<double> {
        if (isEmpty(value)) return std::nullopt;
        const double seconds = readDate(value, what);
        if (seconds == 0) return std::nullopt;
        return seconds;
    };
    if (const auto to = dateOf(p.validTo(), "validTo")) profile.validTo = *to;
    if (const auto from = dateOf(p.validFrom(), "validFrom")) profile.validFrom = *from;

    const Value::List& schedules = p.chargingSchedule().list();
    if (schedules.empty()) return refuse("*** Please specify a chargingSchedule ***");

    profile.schedules.reserve(schedules.size());
    std::vector<std::pair<std::int64_t, const Period*>> sorted;
    for (const Value& entry : schedules) {
        const Schedule& s = entry.as<Schedule>();
        PS::ProfilingSchedule schedule;
        if (isAbsoluteOrRecurring(profile.type)) {
            if (isEmpty(s.startSchedule()))
                return refuse(
                    "*** Please specify startSchedule for Absolute and Recurring profiles, even "
                    "if it is in the past ***");
            schedule.absStart = readDate(s.startSchedule(), "startSchedule");
        } else if (!isEmpty(s.startSchedule())) {
            readDate(s.startSchedule(), "startSchedule");
        }
        if (!isEmpty(s.duration())) {
            schedule.duration = toInteger(s.duration(), "duration");
            if (profile.type == PS::TYPE_ABSOLUTE) {
                profile.validTo = std::max(profile.validTo,
                                           *schedule.absStart +
                                               static_cast<double>(schedule.duration));
            }
        }

        const Value::List& periods = s.chargingSchedulePeriod().list();
        sorted.clear();
        sorted.reserve(periods.size());
        for (const Value& period : periods) {
            const Period& record = period.as<Period>();
            sorted.emplace_back(toInteger(record.startPeriod(), "startPeriod"), &record);
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (sorted.empty())
            return refuse("*** Please specify at least one chargingSchedulePeriod ***");

        const Value& unit = s.chargingRateUnit();
        const std::string_view unitWord = unit.isText() ? unit.text() : std::string_view();
        schedule.periods.reserve(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const Period& record = *sorted[i].second;
            PS::ProfilingSchedule::ProfilingSchedulePeriods out;
            out.relStart = sorted[i].first;
            out.relEnd = i + 1 < sorted.size() ? sorted[i + 1].first : schedule.duration;
            const auto power = OcppController::getPowerForLimit(record.numberPhases(),
                                                                record.limit(), unitWord);
            if (!power) return refuse("*** Please specify a powerLimit for each period ***");
            // A negative limit (or phase count) would read as no limit or lift the others.
            if (*power < 0 || toFloat(record.limit(), "limit") < 0)
                return refuse("*** A limit cannot be negative ***");
            out.powerLimit = *power;
            out.numberPhases = periodPhases(record.numberPhases());
            schedule.periods.push_back(out);
        }
        profile.schedules.push_back(std::move(schedule));
    }

    const double elapsed = watch.elapsed();
    if (elapsed > OcppController::MAX_TIME_SMARTCHARGINGPROFILECONVERSION) {
        std::ostringstream text;
        text << "!!! CONVERSION OF SMART CHARGING PROFILE TOOK " << elapsed
             << " SECONDS (threshold = " << OcppController::MAX_TIME_SMARTCHARGINGPROFILECONVERSION
             << " seconds)";
        return {std::move(profile), text.str()};
    }
    return {std::move(profile), std::nullopt};
}

}  // namespace

OcppController::ProfileConversion OcppController::convertOcppSmartChargingProfileToProfilingStructure(
    const SetChargingProfileRequest& ocppProfile, const std::function<double()>& now) {
    framework::Stopwatch watch = now ? framework::Stopwatch(now) : framework::Stopwatch();
    watch.start();
    try {
        return convert(ocppProfile, watch);
    } catch (const std::exception& error) {
        return refuse(std::string("!!! Formation violation -> Parser throws exception ") +
                      error.what() + " !!!");
    }
}

std::optional<std::int64_t> OcppController::getPowerForLimit(const Value& numberPhases,
                                                             const Value& limit,
                                                             std::string_view unit) {
    if (unit == Schedule::SCHEDULE_UNIT_A) {
        // The phases the period is converted with: at most 3.
        const std::int64_t phases =
            isEmpty(numberPhases)
                ? kDefaultPhases
                : std::min<std::int64_t>(toInteger(numberPhases, "numberPhases"), kMaxPhases);
        const std::int64_t amperes = truncated(toFloat(limit, "limit"), "limit");
        std::int64_t watts = 0;
        if (__builtin_mul_overflow(phases * kVoltsPerPhase, amperes, &watts))
            throw std::out_of_range("limit out of range");
        return watts;
    }
    if (unit == Schedule::SCHEDULE_UNIT_W && !isEmpty(limit))
        return truncated(toFloat(limit, "limit"), "limit");
    return std::nullopt;
}

}  // namespace ocpp
