#pragma once
// The power cabinet's power-source state and its REST routes (prefix "/powersource"):
//   GET  /powersource/relays       the three merge relays: closed or not, null without a driver
//   GET  /powersource/gridcurrent  {"gridCurrent": the configured grid current}
//   GET  /powersource/fanspeed     the last FanSpeedMsg {"s1", "s2", "s3"}, null before the first
//   POST /powersource/merge        {"powerUnits": [two unit names], "close": bool}: switches one
//                                  merge pair through the root's merge callback; 400 when the
//                                  root refuses the list (not one of the three pairs, or the
//                                  pair's driver missing), else the relays as GET answers them;
//                                  only for an account with the web's command right (DEBUG), a
//                                  body of exactly these two keys; the callback may refuse with
//                                  an HttpError of its own (409 while current flows)
// One object per process (the root owns it); nothing here is global.

#include "net/RestRouter.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework {
struct Environment;
}
namespace domain {
class PelkCanIO;
class PelkDCRelays;
struct FanSpeedMsg;
}  // namespace domain

namespace processes {

// The output data of the three merge-relay drivers, keyed by the switch-matrix pair.
struct DcRelayData {
    static constexpr const char* SWITCH_MATRIX_PU0_PU1 = "SWITCH_MATRIX_PU0_PU1";
    static constexpr const char* SWITCH_MATRIX_PU0_PU2 = "SWITCH_MATRIX_PU0_PU2";
    static constexpr const char* SWITCH_MATRIX_PU1_PU2 = "SWITCH_MATRIX_PU1_PU2";
    const domain::PelkCanIO* pu0pu1 = nullptr;
    const domain::PelkCanIO* pu0pu2 = nullptr;
    const domain::PelkDCRelays* pu1pu2 = nullptr;
};

class PowerSourceSingleton {
public:
    // (unit names, close): true when a pair was switched.
    using MergeCallback = std::function<bool(const std::vector<std::string>& powerUnits, bool value)>;

    void setMembers(const framework::Environment& environment, const void* controller, MergeCallback mergeCallback,
                    DcRelayData dcRelayData, nlohmann::ordered_json gridCurrent);
    void receiveFanSpeed(const domain::FanSpeedMsg& message);
    // The cabinet has no fan driver of its own; kept for the manual fan test.
    void setPelkFan(const void* pelkFan) { pelkFan_ = pelkFan; }
    const void* pelkFan() const { return pelkFan_; }

    // {"SWITCH_MATRIX_PU0_PU1": bool|null, "SWITCH_MATRIX_PU0_PU2": ..., "SWITCH_MATRIX_PU1_PU2": ...}
    nlohmann::ordered_json relays() const;
    const nlohmann::ordered_json& gridCurrent() const { return gridCurrent_; }
    const std::optional<nlohmann::ordered_json>& lastFanSpeed() const { return fanSpeed_; }
    const DcRelayData& dcRelayData() const { return dcRelayData_; }

    // The routes; the object must outlive the service that includes them.
    net::RestRouter build_app();

private:
    MergeCallback mergeCallback_;
    DcRelayData dcRelayData_;
    nlohmann::ordered_json gridCurrent_ = nullptr;
    std::optional<nlohmann::ordered_json> fanSpeed_;
    const void* pelkFan_ = nullptr;
};

}  // namespace processes
