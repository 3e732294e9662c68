#pragma once
// User-interface types: display views as stored under "Dispenser/UI/DeviceView" (the members the
// configuration checks compare with), the number of user interfaces per interface mode, the
// device types with graphical displays and the kind of UI controller each uses, and the service
// web interface's port.

#include "domain/DeviceType.hpp"

#include <cstdint>
#include <map>
#include <string_view>

namespace config {

struct UITypes {
    static constexpr std::string_view UI_VIEW_CUSTOM_10 = "custom10";
    static constexpr std::string_view UI_VIEW_TVK = "tvk";
    // The default dispenser view.
    static constexpr std::string_view UI_VIEW_DNC = "dnc";

    // Kinds of UI controller: one controller for all displays, or one per display.
    static constexpr std::string_view UI_CTL_UITVK = "uitvk";
    static constexpr std::string_view UI_CTL_PER_DISPLAY = "perdisplay";

    // "Dispenser/UI/UserInterfaceMode" -> number of user interfaces (displays); a mode missing
    // here counts as one (nofUserInterfaces).
    static inline const std::map<std::string_view, int> NOF_USER_INTERFACE = {
        {"SingleUserInterface", 1},
        {"DoubleUserInterface", 2},
    };

    // Device types with graphical displays -> the kind of UI controller they use. A device type
    // that is no key here has an LCD display.
    static inline const std::map<std::string_view, std::string_view> DEVICES_GRAPHICAL_INTERFACES = {
        {domain::DeviceType::KAV410, UI_CTL_UITVK},
        {domain::DeviceType::KAV520XT, UI_CTL_UITVK},
        {domain::DeviceType::TORVIK, UI_CTL_PER_DISPLAY},
        {domain::DeviceType::TAVISH_6, UI_CTL_PER_DISPLAY},
    };

    // TCP port of display 0's page on the display engine's resource server; display n: + n.
    static constexpr std::uint16_t UI_RESSOURCE_SERVER_BASE_PORT = 8081;

    // Standard TCP port of the service web interface.
    static constexpr std::uint16_t SCARNEL_PORT = 8080;

    static int nofUserInterfaces(std::string_view mode) {
        const auto it = NOF_USER_INTERFACE.find(mode);
        return it == NOF_USER_INTERFACE.end() ? 1 : it->second;
    }
    static bool hasGraphicalInterface(std::string_view deviceType) {
        return DEVICES_GRAPHICAL_INTERFACES.count(deviceType) > 0;
    }
};

}  // namespace config
