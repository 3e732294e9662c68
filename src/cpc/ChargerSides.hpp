#pragma once
// Whether the charger has a back side: "Dispenser/UI/UserInterfaceMode" is
// "DoubleUserInterface". Unset, or any other value, is a one-sided charger.

namespace framework {
class Config;
}

namespace cpc {

bool hasBackside(const framework::Config& config);

}  // namespace cpc
