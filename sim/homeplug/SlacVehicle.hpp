#pragma once
// A vehicle's SLAC association on the framework Loop, built on ScriptedVehicle's frames: the
// parameter exchange (repeated until the charger answers), the start of attenuation
// characterization and the sounds, the attenuation response, the match and, with the key the
// charger handed over, the CM_SET_KEY.REQ to the vehicle's own modem. Frames go out through
// `toWire` and come in through `fromWire` (the vehicle's side of the power line).

#include "sim/homeplug/ScriptedVehicle.hpp"

#include "framework/async/Loop.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct SlacVehicleOptions {
    int parmTries = 40;          // CM_SLAC_PARM.REQ sent at most this often
    double parmRetry = 0.25;     // s between two of them
    double soundPause = 0.02;    // s between two sounds
    double attenWait = 3.0;      // s for CM_ATTEN_CHAR.IND after the last sound
    int matchTries = 3;
    double matchRetry = 0.5;     // s between two CM_SLAC_MATCH.REQ
};

class SlacVehicle {
public:
    enum class State { Idle, Parm, Sounding, Atten, Match, Matched, Failed };
    using Output = std::function<void(const ScriptedVehicle::Frame&)>;
    // Called once the association ended: matched (the charger's MAC) or failed (why).
    using Done = std::function<void(bool matched, const std::string& detail)>;

    SlacVehicle(framework::Loop& loop, ScriptedVehicle::Mac mac, Output toWire, Done done,
                SlacVehicleOptions options = {});
    ~SlacVehicle();
    SlacVehicle(const SlacVehicle&) = delete;
    SlacVehicle& operator=(const SlacVehicle&) = delete;

    // Starts a new association with a fresh run id (ends one in progress without a report).
    void start();
    // Stops without a report.
    void cancel();
    void fromWire(const uint8_t* frame, size_t length);

    State state() const { return state_; }
    const ScriptedVehicle::Mac& evseMac() const { return evse_; }

private:
    void sendParm();
    void sound();
    void sendMatch();
    void finish(bool matched, const std::string& detail);

    framework::Loop& loop_;
    ScriptedVehicle vehicle_;
    Output toWire_;
    Done done_;
    SlacVehicleOptions options_;
    State state_ = State::Idle;
    ScriptedVehicle::Mac evse_{};
    uint8_t sounds_ = 10;
    uint8_t soundsLeft_ = 0;
    int tries_ = 0;
    uint8_t runCounter_ = 0;
    framework::DelayedCall timer_;
};

}  // namespace sim
