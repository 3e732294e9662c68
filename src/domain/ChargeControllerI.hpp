#pragma once
// A plug's charge controller as the control process's root sees it: the plug's name and
// generic state, availability and the events it takes (PlugValues::E_STOP_CHARGING_NOW).

#include <string>

namespace domain {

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
};

}  // namespace domain
