#pragma once
// Display key events: the values a display (or the virtual display page) posts as "Button".

namespace domain {

struct ButtonEvent {
    static constexpr int E_HMI_BUTTON_0 = 0;
    static constexpr int E_HMI_BUTTON_1 = 1;
    static constexpr int E_HMI_BUTTON_2 = 2;
    static constexpr int E_HMI_BUTTON_3 = 3;
    static constexpr int E_HMI_BUTTON_4 = 4;
    static constexpr int E_VIRT_DEBUG_KEY = 10;
    static constexpr int E_BUTTON_DEBUG_MENU = 11;
    static constexpr int E_SERVICE_MENU_KEY = 12;
};

}  // namespace domain
