#pragma once
// A plug's charge controller as the control process's root sees it: the plug's name and
// generic state, availability and the events it takes (PlugValues::E_STOP_CHARGING_NOW), and
// the self test of a CHAdeMO plug.

#include <string>

namespace domain {

// What a plug's self test found.
struct PlugSelfTest {
    enum class Outcome { NONE, SKIPPED, PASSED, FAILED };
    // NONE: the controller has no self test (not a CHAdeMO plug, a dummy).
    Outcome outcome = Outcome::NONE;
    // FAILED: the fault; SKIPPED: the state that kept the test from running.
    std::string detail = {};
};

class ChargeControllerI {
public:
    virtual ~ChargeControllerI() = default;

    virtual const std::string& plugName() const = 0;
    // The plug's generic controller state (a PlugValues::S_... text).
    virtual std::string getGenericState() const = 0;
    // Makes the plug available or unavailable; a busy plug turns unavailable once it is ready.
    virtual void setAvailable(bool toAvailable) = 0;
    virtual void sendEvent(const std::string& event) = 0;
    // A stand-in for a configured plug without a charge controller (in internal malfunction).
    virtual bool isDummy() const { return false; }
    // Runs the plug's self test while it is idle. A plug that fails it goes to an error state
    // (internal malfunction) and stays out of use until a later test passes.
    virtual PlugSelfTest selfTest() { return {}; }
};

}  // namespace domain
