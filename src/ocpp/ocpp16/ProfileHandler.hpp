#pragma once
// The smart-charging component's handle in the OCPP controller: the plugs and the limits the
// central system's profiles are checked against. Stand-in until the smart-charging component
// lands: it keeps what it is built with and does nothing else.

#include "domain/PlugValues.hpp"

#include <cstdint>

namespace ocpp {

class ProfileHandler {
  public:
    ProfileHandler(const domain::PlugMap& plugs, std::int64_t chargeProfileMaxStackLevel,
                   std::int64_t maxChargingProfilesInstalled)
        : plugs_(plugs),
          chargeProfileMaxStackLevel_(chargeProfileMaxStackLevel),
          maxChargingProfilesInstalled_(maxChargingProfilesInstalled) {}

    const domain::PlugMap& plugs() const { return plugs_; }
    std::int64_t chargeProfileMaxStackLevel() const { return chargeProfileMaxStackLevel_; }
    std::int64_t maxChargingProfilesInstalled() const { return maxChargingProfilesInstalled_; }

  private:
    const domain::PlugMap& plugs_;
    std::int64_t chargeProfileMaxStackLevel_;
    std::int64_t maxChargingProfilesInstalled_;
};

}  // namespace ocpp
