#pragma once
// Display views as stored under "Dispenser/UI/DeviceView" (the members the configuration checks
// compare with).

#include <string_view>

namespace config {

struct UITypes {
    static constexpr std::string_view UI_VIEW_CUSTOM_10 = "custom10";
    static constexpr std::string_view UI_VIEW_TVK = "tvk";
    // The default dispenser view.
    static constexpr std::string_view UI_VIEW_DNC = "dnc";
};

}  // namespace config
