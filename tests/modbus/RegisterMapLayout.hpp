#pragma once
// Layout check of a register map against the ranges its hub polls: the polling client decodes a
// range's fields one after another, so inside every range the fields must start at the range's
// first register, follow each other without gap or overlap and end exactly at its end. A gap
// without a filler would silently shift every later value.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/data/Pentrik.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utils::testing {

// Bytes a sequential decode consumes for a register (strings and byte blocks: lengthInBytes).
inline int decodedBytes(const ModbusRegister& r) {
    switch (*r.dataType) {
        case ModbusTypes::BITS:
        case ModbusTypes::U_INT_8BIT:
        case ModbusTypes::INT_8BIT:
            return 1;
        case ModbusTypes::U_INT_16BIT:
        case ModbusTypes::INT_16BIT:
        case ModbusTypes::FLOAT_16BIT:
            return 2;
        case ModbusTypes::U_INT_32BIT:
        case ModbusTypes::INT_32BIT:
        case ModbusTypes::FLOAT_32BIT:
            return 4;
        case ModbusTypes::U_INT_64BIT:
        case ModbusTypes::INT_64BIT:
        case ModbusTypes::FLOAT_64BIT:
            return 8;
        case ModbusTypes::STRING:
        case ModbusTypes::BYTES:
            return *r.lengthInBytes;
    }
    return 0;
}

// Checks every range of `ranges` against the fields of `map` (in declaration order) and that
// every field lies in exactly one range.
inline void expectRangesCoveredExactly(const Ferrandel& map, const std::vector<Pentrik>& ranges) {
    std::vector<int> rangesOfField(map.fields().size(), 0);
    for (const Pentrik& range : ranges) {
        const std::string what = "range at " + std::to_string(range.startAddress);
        EXPECT_LE(range.elements, 100) << what;
        int nextByte = range.startAddress * 2;
        bool first = true;
        for (std::size_t i = 0; i < map.fields().size(); ++i) {
            const auto& field = map.fields()[i];
            const ModbusRegister& r = *field.modbusRegister;
            if (!range.contains(*r.address)) continue;
            ++rangesOfField[i];
            if (first) {
                EXPECT_EQ(range.startAddress, *r.address) << what << ": first field " << field.name;
                first = false;
            }
            EXPECT_EQ(nextByte, *r.address * 2) << what << ": field " << field.name
                                                << " does not start where the previous one ended";
            nextByte = *r.address * 2 + decodedBytes(r);
        }
        EXPECT_FALSE(first) << what << " holds no field";
        EXPECT_EQ((range.startAddress + range.elements) * 2, nextByte)
            << what << ": fields do not end at the end of the range";
    }
    for (std::size_t i = 0; i < map.fields().size(); ++i) {
        EXPECT_EQ(1, rangesOfField[i])
            << "field " << map.fields()[i].name << " lies in " << rangesOfField[i] << " ranges";
    }
}

}  // namespace utils::testing
