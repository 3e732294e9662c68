#pragma once
// The smart-charging component's charging profile: what a SetChargingProfile request becomes
// once validated (OcppController::convertOcppSmartChargingProfileToProfilingStructure). Times
// are seconds since the epoch, schedule times seconds from the start of the schedule, power
// limits total watts over all phases.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocpp {

struct ProfilingStructure {
    enum class Type : std::uint8_t {
        Absolute,
        RelativeToStartOfCharge,
        RecurringDaily,
        RecurringWeekly,
        RecurringHourly,
    };
    static constexpr Type TYPE_ABSOLUTE = Type::Absolute;
    static constexpr Type TYPE_RELATIVE_TO_START_OF_CHARGE = Type::RelativeToStartOfCharge;
    static constexpr Type TYPE_RECURRING_DAILY = Type::RecurringDaily;
    static constexpr Type TYPE_RECURRING_WEEKLY = Type::RecurringWeekly;
    static constexpr Type TYPE_RECURRING_HOURLY = Type::RecurringHourly;

    // Purposes; a profile whose purpose the central system named otherwise keeps "".
    static constexpr std::string_view PROFILE_PURPOSE_TX_PROFILE = "TxProfile";
    static constexpr std::string_view PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE =
        "ChargePointMaxProfile";
    static constexpr std::string_view PROFILE_PURPOSE_TX_DEFAULT_PROFILE = "TxDefaultProfile";

    // A schedule without a duration runs until the profile ends.
    static constexpr std::int64_t OPEN_ENDED = std::numeric_limits<std::int64_t>::max();

    struct ProfilingSchedule {
        struct ProfilingSchedulePeriods {
            std::int64_t relStart = 0;
            std::int64_t relEnd = 0;
            std::int64_t powerLimit = 0;
            int numberPhases = 3;
            friend bool operator==(const ProfilingSchedulePeriods&,
                                   const ProfilingSchedulePeriods&) = default;
        };

        // Set for absolute and recurring profiles only.
        std::optional<double> absStart;
        std::int64_t duration = OPEN_ENDED;
        // By ascending relStart.
        std::vector<ProfilingSchedulePeriods> periods;
    };

    std::int64_t id = 0;
    std::int64_t priority = 0;
    Type type = Type::Absolute;
    std::optional<std::int64_t> transactionId;
    std::string purpose;
    // 0: no bound.
    double validFrom = 0;
    double validTo = 0;
    std::vector<ProfilingSchedule> schedules;
};

}  // namespace ocpp
