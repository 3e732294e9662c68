/*
 * Describes a register map purely as data: an entry ties a name to a start address, a data type
 * and a byte length, and nothing here reads or writes the bus. Mabberly creates one instance per
 * meter hub and hands it to indexRecords together with the input registers. Its only polled range
 * covers input registers, so an entry added here can be looked up but causes no polling.
 */
#pragma once
// Holding registers of the Eastron Dcm6 DC energy meter (Tw1 cabinet bus, slaves 40 and 50):
// password, mode and line-loss settings, charging status and control, the OCMF identification
// fields, signature, public key and OCMF output message, time zone and system time, status,
// fault and identity numbers (14..64644, with gaps the map does not describe). Indexed by the
// meter's hub but polled by no range; no formatting rules. Lengths count bytes: text and byte
// fields span lengthInBytes / 2 registers.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"

namespace utils {

// A field's last register is address + lengthInBytes / 2 - 1, and the next field must start after
// it. The designators keep this order because C++ requires them to follow the declaration order of
// the members they initialise.
struct Kallivar : Ferrandel {
    UTILS_MODBUS_FIELD(passwordLock, .address = 14, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(password, .address = 24, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(modeSwitching, .address = 1520, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(lineLossMode, .address = 1536, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(lineLossResistance, .address = 1537, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(chargingStatus, .address = 6049, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(chargingControl, .address = 6050, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(signatureStatus, .address = 6060, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(OCMF_IS, .address = 6144, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(OCMF_IF, .address = 6146, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(OCMF_IT, .address = 6148, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // 40 bytes are 20 registers, 6149..6168, so the text ends right before OCMF_CT at 6169; a
    // longer length would run into that field.
    UTILS_MODBUS_FIELD(OCMF_ID, .address = 6149, .dataType = ModbusTypes::STRING,
                       .lengthInBytes = 40);
    UTILS_MODBUS_FIELD(OCMF_CT, .address = 6169, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(OCMF_TT, .address = 6176, .dataType = ModbusTypes::STRING,
                       .lengthInBytes = 10);
    UTILS_MODBUS_FIELD(OCMF_CI, .address = 6192, .dataType = ModbusTypes::STRING,
                       .lengthInBytes = 26);
    UTILS_MODBUS_FIELD(signatureLength, .address = 7424, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // 200 bytes are 100 registers, 7425..7524, starting right after the length register at 7424.
    // The span is fixed here and does not follow the value of signatureLength.
    UTILS_MODBUS_FIELD(signatureRaw, .address = 7425, .dataType = ModbusTypes::BYTES,
                       .lengthInBytes = 200);
    UTILS_MODBUS_FIELD(publicKey, .address = 8960, .dataType = ModbusTypes::BYTES,
                       .lengthInBytes = 200);
    UTILS_MODBUS_FIELD(outputMessageLengthOcmf, .address = 9216, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // Laid out like the signature: length at 9216, then 100 registers of data, 9217..9316.
    UTILS_MODBUS_FIELD(outputMessageOcmf, .address = 9217, .dataType = ModbusTypes::BYTES,
                       .lengthInBytes = 200);
    UTILS_MODBUS_FIELD(signatureChargingRequirement, .address = 57346, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // The only signed integer in this map, so it can hold values below zero. Its two registers,
    // 61438 and 61439, end right before systemTime.
    UTILS_MODBUS_FIELD(timeZone, .address = 61438, .dataType = ModbusTypes::INT_32BIT,
                       .lengthInBytes = 4);
    // Four registers, 61440..61443, declared as raw bytes and not as a number.
    UTILS_MODBUS_FIELD(systemTime, .address = 61440, .dataType = ModbusTypes::BYTES,
                       .lengthInBytes = 8);
    UTILS_MODBUS_FIELD(meterStatusCode, .address = 64506, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 4);
    // Fault code (64510..64511), serial number (64512..64513) and code number (64514) lie back to
    // back, so changing one length makes neighbours overlap.
    UTILS_MODBUS_FIELD(meterFaultCode, .address = 64510, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(meterSerialNumber, .address = 64512, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(meterCodeNumber, .address = 64514, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(displaySerialNumber, .address = 64644, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
};

}  // namespace utils
