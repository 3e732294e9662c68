#pragma once
// The one-shot move of a charge-box configuration tree into the distributed layout
// (configuration version "2.0.0"), with the power-cabinet file of the charge boxes that carry
// their own power stack.

#include "config/migration/ConfigTree.hpp"

#include <array>
#include <string_view>

namespace config {

class Corlund {
  public:
    // Root sections of the distributed layout, in the order they are created.
    static constexpr std::string_view DEVICE = "Device";
    static constexpr std::string_view SYSTEM = "System";
    static constexpr std::string_view DISPENSER = "Dispenser";
    static constexpr std::string_view POWER_STACK = "PowerStage";
    static constexpr std::string_view CONTROL_HUB = "ControlHub";
    static constexpr std::string_view OCPP = "OCPP";
    static constexpr std::string_view PRICING = "Pricing";

    static constexpr std::string_view VERSION = "2.0.0";
    static constexpr std::array<std::string_view, 2> POWER_STACK_DEVICES = {"dellmar&charge", "dellmar&charge 6"};
    static constexpr std::string_view POWER_SINK_CONFIG = "POWERSINK_config.json";
    // The logger the move writes to, shared with the migration rules.
    static constexpr std::string_view MIGRATION_LOG_NAME = "Migration";

    // Where each setting of the old charge-box tree and of the power-cabinet file goes.
    static const KeyMap& CHARGEBOX_KEY_MAP();
    static const KeyMap& POWERSINK_KEY_MAP();

    // Builds the distributed-layout tree from a charge-box tree; previousConfig is only read.
    // Settings that no row of the key maps covers are dropped, each path logged (without its
    // value) on the "Migration" logger. Throws ConfigTreeError (merge conflicts, an unreadable or
    // invalid power-cabinet file) and nlohmann::json::exception for invalid JSON.
    static Json migrateChargeboxConfigToTarn(const Json& previousConfig);
};

}  // namespace config
