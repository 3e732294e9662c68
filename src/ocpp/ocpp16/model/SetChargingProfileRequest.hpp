#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class SetChargingProfileRequest : public CentralSystemMessage {
  public:
    class ChargingProfile : public Node {
      public:
        class ChargingSchedule : public Node {
          public:
            // Filled by the node base's field copy alone.
            class ChargingSchedulePeriod : public Node {
                // clang-format off
                OCPP_RECORD(ChargingSchedulePeriod, Node,
                    (startPeriod,  Required, Text(""))
                    (limit,        Required, Text(""))
                    (numberPhases, Optional, Text("")))
                // clang-format on
            };

            static constexpr std::string_view SCHEDULE_UNIT_W = "W";
            static constexpr std::string_view SCHEDULE_UNIT_A = "A";

            // clang-format off
            OCPP_RECORD(ChargingSchedule, Node,
                (duration,               Optional, Text(""))
                (startSchedule,          Optional, Text(""))
                (chargingRateUnit,       Required, Text(""))
                (chargingSchedulePeriod, Required, EmptyList())
                (minChargingRate,        Optional, Text("")))
            // clang-format on

            // Plain fields from the map; chargingSchedulePeriod rebuilt as a list of period
            // records from one period object or a list of them.
            void setBody(const Json& params) override;
            void readBody(JsonReader& reader) override;
        };

        static constexpr std::string_view CHARGING_PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE =
            "ChargePointMaxProfile";
        static constexpr std::string_view CHARGING_PROFILE_PURPOSE_TX_DEFAULT_PROFILE =
            "TxDefaultProfile";
        static constexpr std::string_view CHARGING_PROFILE_PURPOSE_TX_PROFILE = "TxProfile";
        static constexpr std::string_view CHARGING_PROFILE_KIND_ABSOLUTE = "Absolute";
        static constexpr std::string_view CHARGING_PROFILE_KIND_RECURRING = "Recurring";
        static constexpr std::string_view CHARGING_PROFILE_KIND_RELATIVE = "Relative";
        static constexpr std::string_view RECURRENCY_KIND_DAILY = "Daily";
        static constexpr std::string_view RECURRENCY_KIND_WEEKLY = "Weekly";

        // clang-format off
        OCPP_RECORD(ChargingProfile, Node,
            (chargingProfileId,      Required, Text(""))
            (transactionId,          Optional, Text(""))
            (stackLevel,             Required, Text(""))
            (chargingProfilePurpose, Required, Text(""))
            (chargingProfileKind,    Required, Text(""))
            (recurrencyKind,         Optional, Text(""))
            (validFrom,              Optional, Text(""))
            (validTo,                Optional, Text(""))
            (chargingSchedule,       Required, EmptyList()))
        // clang-format on

        // Plain fields from the map; chargingSchedule rebuilt as a list of schedule records from
        // one schedule object or a list of them.
        void setBody(const Json& params) override;
        void readBody(JsonReader& reader) override;
    };

    // csChargingProfiles: empty text until setBody puts a ChargingProfile record there.
    // clang-format off
    OCPP_RECORD(SetChargingProfileRequest, CentralSystemMessage,
        (connectorId,        Required, Integer(0))
        (csChargingProfiles, Required, Text("")))
    // clang-format on

    void setBody(const Json& params) override;
    void readBody(JsonReader& reader) override;
};
OCPP_RECORD_CLASS(
    SetChargingProfileRequest::ChargingProfile::ChargingSchedule::ChargingSchedulePeriod)
OCPP_RECORD_CLASS(SetChargingProfileRequest::ChargingProfile::ChargingSchedule)
OCPP_RECORD_CLASS(SetChargingProfileRequest::ChargingProfile)
OCPP_RECORD_CLASS(SetChargingProfileRequest)

}  // namespace ocpp
