#pragma once
// Feature switches of the process, read from the environment at first use: flag NAME comes from
// the variable FEATURE_<NAME>, true for "1", "true", "yes" or "on" (any case), false otherwise
// or when unset.
//
//   if (FeatureFlags::VIRTUAL_PLC()) ...
//   for (auto [name, value] : FeatureFlags::items()) log(name, value);
//   FeatureFlags::ScopedOverride docker("DOCKER", true);  // tests

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

class FeatureFlags {
  public:
    // Every flag, in the order items() lists them.
    static constexpr std::array<std::string_view, 6> kNames = {
        "DOCKER",
        "VIRTUAL_PLC",
        "ENABLE_CHADEMO_TEST",
        "ENABLE_LEM_AUTO_NTP_SYNC",
        "ENABLE_DM6_MANUAL_FAN_TEST",
        "ENABLE_CCS_EXTERNAL_PAYMENT",
    };

    static bool DOCKER() { return get("DOCKER"); }
    static bool VIRTUAL_PLC() { return get("VIRTUAL_PLC"); }
    static bool ENABLE_CHADEMO_TEST() { return get("ENABLE_CHADEMO_TEST"); }
    static bool ENABLE_LEM_AUTO_NTP_SYNC() { return get("ENABLE_LEM_AUTO_NTP_SYNC"); }
    static bool ENABLE_DM6_MANUAL_FAN_TEST() { return get("ENABLE_DM6_MANUAL_FAN_TEST"); }
    static bool ENABLE_CCS_EXTERNAL_PAYMENT() { return get("ENABLE_CCS_EXTERNAL_PAYMENT"); }

    // Value of the flag `name`; throws std::invalid_argument for a name not in kNames.
    static bool get(std::string_view name);
    // (name, value) of every flag, in kNames order.
    static std::vector<std::pair<std::string_view, bool>> items();
    // The truth rule for a variable's text: "1", "true", "yes", "on", case-insensitive.
    static bool parseTruth(std::string_view text);
    // Reads the environment again (drops overrides); for tests that change variables.
    static void reload();

    // Test helper: sets one flag for its lifetime, then restores the value it had. Overrides
    // are not synchronised: use them from the test's main thread.
    class ScopedOverride {
      public:
        ScopedOverride(std::string_view name, bool value);
        ~ScopedOverride();
        ScopedOverride(const ScopedOverride&) = delete;
        ScopedOverride& operator=(const ScopedOverride&) = delete;

      private:
        std::size_t index_;
        bool previous_;
    };

  private:
    static std::size_t indexOf(std::string_view name);
};

}  // namespace framework
