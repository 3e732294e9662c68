#pragma once
// Device type words as stored under "Device/Type", the one list every component compares with
// (configuration checks, control hub, cabinet serial peripherals, climate control). Compared
// exactly.

#include <string_view>

namespace domain {

struct DeviceType {
    static constexpr std::string_view KAV410 = "kav410&charge";
    static constexpr std::string_view KAV520XT = "kav520xt&charge";
    static constexpr std::string_view TORVIK = "torvik&charge";
    // The plain dispenser type a display-less KAV or TORVIK device falls back to.
    static constexpr std::string_view DREVIS = "drevis&charge";
    // Cabinet and dispenser of the TW1 layout, and the WENLOW and TAVISH 6 chargers.
    static constexpr std::string_view TW1_CABINET = "tw1cabinet&charge";
    static constexpr std::string_view TW1_DISPENSER = "tw1dispenser&charge";
    static constexpr std::string_view WENLOW = "wenlow&charge";
    static constexpr std::string_view TAVISH_6 = "tavish&charge 6";
    // Power cabinets of the distributed layout.
    static constexpr std::string_view DELLMAR = "dellmar&charge";
    static constexpr std::string_view DELLMAR_6 = "dellmar&charge 6";
    // Grid-code supervision: by an external grid protection relay, by the converters' warnings.
    static constexpr std::string_view FOLGATE = "folgate&charge";
    static constexpr std::string_view MARRICK = "marrick&charge";
};

}  // namespace domain
