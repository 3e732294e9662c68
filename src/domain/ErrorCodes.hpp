#pragma once
// Plug error codes: each is the number of a bit in a plug's error mask. A plug action carries
// the number; logs show the mask (1 << code).

namespace domain {

struct ErrorCodes {
    static constexpr int ERROR_EMERGENCY_STOP = 0;
    static constexpr int ERROR_OVERTEMPERATURE = 1;
    static constexpr int ERROR_ISOLATION = 2;
    static constexpr int ERROR_CONNECTOR_LOCK = 3;
    static constexpr int ERROR_POWER_UNIT = 4;
    static constexpr int ERROR_INTERNAL_MALFUNCTION = 5;
    static constexpr int ERROR_COMMUNICATION_EV = 6;
    static constexpr int ERROR_CABLE_CHECK = 7;
    static constexpr int ERROR_PRECHARGE = 8;
    static constexpr int ERROR_WELDING = 9;
    static constexpr int ERROR_CONTACTOR = 10;
    static constexpr int ERROR_RESIDUAL_CURRENT = 11;
    static constexpr int ERROR_MEASUREMENT_UNIT = 12;
    static constexpr int ERROR_PLC_MODEM = 13;
    static constexpr int ERROR_TILT = 14;
    static constexpr int ERROR_DOOR_OPEN = 15;
};

}  // namespace domain
