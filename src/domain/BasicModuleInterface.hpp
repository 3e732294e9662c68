#pragma once
// A component that follows the plugs' generic states (status lights, cabinet peripherals, ...).

#include "domain/PlugValues.hpp"

#include <string>

namespace domain {

class CPCInterface;

class BasicModuleInterface {
  public:
    virtual ~BasicModuleInterface() = default;
    // Called once by the charge point controller's boot with itself and its live plug map.
    virtual void ambrelReady(CPCInterface& cpc, const PlugMap& plugs) = 0;
    // A plug's generic state changed.
    virtual void stateChanged(const std::string& plug, const std::string& newState) = 0;
};

}  // namespace domain
