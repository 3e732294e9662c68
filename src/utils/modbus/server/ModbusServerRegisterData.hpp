#pragma once
// Register map of the charger's own Modbus server: holding registers 0 to 1099 in eleven blocks
// of 100, one for the charge point at 0 and one per plug n (0 to 9) at 100 x (n + 1), each plug
// block laid out alike. Every block is covered to its end (reserved fields, value 0, where
// nothing is served), so a client reads each block with one request and decodes it field by
// field. Lengths count 16-bit words, as the record-to-register coder takes them.
//
// Charge point block, offset from 0:
//    0  chargePointLayoutVersion  uint16   version of this layout: 1
//    1  chargePointReady          uint16   0 starting, 1 ready
//    2  chargePointNumberOfPlugs  uint16   configured plugs
//    3  chargePointChargingPlugs  uint16   plugs in state Charging
//    4  chargePointSerialNumber   uint32   device serial
//    6  chargePointActivePower    float32  W, all plugs together
//    8  chargePointMaximumPower   float32  W, power the charger may deliver now
//   10  chargePointUptime         uint32   s since the server started
//   12  chargePointReserved12 .. chargePointReserved96   uint64 each
//
// Plug block of plug n, offset from 100 x (n + 1):
//    0  plug<n>State              uint16   0 Available, 1 Preparing, 2 Charging, 3 SuspendedEVSE,
//                                          4 SuspendedEV, 5 Finishing, 6 Reserved,
//                                          7 Unavailable, 8 Faulted
//    1  plug<n>ErrorCode          uint16   0 no error, else the plug's error code
//    2  plug<n>ActivePower        float32  W
//    4  plug<n>Current            float32  A
//    6  plug<n>Voltage            float32  V
//    8  plug<n>StateOfCharge      float32  %, 0 when the vehicle reports none
//   10  plug<n>SessionEnergy      float32  Wh delivered in the running session
//   12  plug<n>MeterReading       float64  Wh, the plug meter's total
//   16  plug<n>SessionDuration    uint32   s since the running session started
//   18  plug<n>MaximumPower       float32  W the plug may deliver now
//   20  plug<n>Reserved20 .. plug<n>Reserved96   uint64 each

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"

// Four reserved registers at base + offset.
#define UTILS_MODBUS_SERVER_RESERVED(prefix, base, offset)                     \
    UTILS_MODBUS_FIELD(prefix##Reserved##offset, .address = (base) + (offset), \
                       .dataType = ::utils::ModbusTypes::U_INT_64BIT, .lengthInBytes = 4)

#define UTILS_MODBUS_SERVER_VALUE(name, first, type, words)                              \
    UTILS_MODBUS_FIELD(name, .address = (first), .dataType = ::utils::ModbusTypes::type, \
                       .lengthInBytes = (words))

#define UTILS_MODBUS_SERVER_PLUG_BLOCK(n, base)                                       \
    UTILS_MODBUS_SERVER_VALUE(plug##n##State, (base) + 0, U_INT_16BIT, 1);            \
    UTILS_MODBUS_SERVER_VALUE(plug##n##ErrorCode, (base) + 1, U_INT_16BIT, 1);        \
    UTILS_MODBUS_SERVER_VALUE(plug##n##ActivePower, (base) + 2, FLOAT_32BIT, 2);      \
    UTILS_MODBUS_SERVER_VALUE(plug##n##Current, (base) + 4, FLOAT_32BIT, 2);          \
    UTILS_MODBUS_SERVER_VALUE(plug##n##Voltage, (base) + 6, FLOAT_32BIT, 2);          \
    UTILS_MODBUS_SERVER_VALUE(plug##n##StateOfCharge, (base) + 8, FLOAT_32BIT, 2);    \
    UTILS_MODBUS_SERVER_VALUE(plug##n##SessionEnergy, (base) + 10, FLOAT_32BIT, 2);   \
    UTILS_MODBUS_SERVER_VALUE(plug##n##MeterReading, (base) + 12, FLOAT_64BIT, 4);    \
    UTILS_MODBUS_SERVER_VALUE(plug##n##SessionDuration, (base) + 16, U_INT_32BIT, 2); \
    UTILS_MODBUS_SERVER_VALUE(plug##n##MaximumPower, (base) + 18, FLOAT_32BIT, 2);    \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 20);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 24);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 28);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 32);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 36);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 40);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 44);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 48);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 52);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 56);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 60);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 64);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 68);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 72);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 76);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 80);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 84);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 88);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 92);                                  \
    UTILS_MODBUS_SERVER_RESERVED(plug##n, base, 96)

namespace utils {

struct ModbusServerRegisterData : Ferrandel {
    UTILS_MODBUS_SERVER_VALUE(chargePointLayoutVersion, 0, U_INT_16BIT, 1);
    UTILS_MODBUS_SERVER_VALUE(chargePointReady, 1, U_INT_16BIT, 1);
    UTILS_MODBUS_SERVER_VALUE(chargePointNumberOfPlugs, 2, U_INT_16BIT, 1);
    UTILS_MODBUS_SERVER_VALUE(chargePointChargingPlugs, 3, U_INT_16BIT, 1);
    UTILS_MODBUS_SERVER_VALUE(chargePointSerialNumber, 4, U_INT_32BIT, 2);
    UTILS_MODBUS_SERVER_VALUE(chargePointActivePower, 6, FLOAT_32BIT, 2);
    UTILS_MODBUS_SERVER_VALUE(chargePointMaximumPower, 8, FLOAT_32BIT, 2);
    UTILS_MODBUS_SERVER_VALUE(chargePointUptime, 10, U_INT_32BIT, 2);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 12);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 16);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 20);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 24);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 28);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 32);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 36);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 40);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 44);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 48);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 52);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 56);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 60);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 64);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 68);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 72);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 76);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 80);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 84);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 88);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 92);
    UTILS_MODBUS_SERVER_RESERVED(chargePoint, 0, 96);

    UTILS_MODBUS_SERVER_PLUG_BLOCK(0, 100);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(1, 200);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(2, 300);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(3, 400);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(4, 500);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(5, 600);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(6, 700);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(7, 800);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(8, 900);
    UTILS_MODBUS_SERVER_PLUG_BLOCK(9, 1000);
};

}  // namespace utils

#undef UTILS_MODBUS_SERVER_PLUG_BLOCK
#undef UTILS_MODBUS_SERVER_VALUE
#undef UTILS_MODBUS_SERVER_RESERVED
