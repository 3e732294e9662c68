// The charger's Modbus server's answers to request PDUs, built directly.
#include "utils/modbus/server/ModbusServer.hpp"
#include "utils/modbus/server/ModbusTcpServer.hpp"

#include "domain/PlugValues.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ModbusTcpServer, AnswersReadHoldingRegistersAndRefusesEverythingElse) {
    // Registers 0..9 hold 0x0100 + address.
    const ModbusTcpServer::WordSource source = [](int address, int count) -> std::optional<std::vector<std::uint16_t>> {
        if (address + count > 10) return std::nullopt;
        std::vector<std::uint16_t> words;
        for (int i = 0; i < count; ++i) words.push_back(static_cast<std::uint16_t>(0x0100 + address + i));
        return words;
    };
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"two registers from 3", {0x03, 0x00, 0x03, 0x00, 0x02}, {0x03, 0x04, 0x01, 0x03, 0x01, 0x04}},
        {"the last register", {0x03, 0x00, 0x09, 0x00, 0x01}, {0x03, 0x02, 0x01, 0x09}},
        {"beyond the map", {0x03, 0x00, 0x09, 0x00, 0x02}, {0x83, 0x02}},
        {"quantity 0", {0x03, 0x00, 0x00, 0x00, 0x00}, {0x83, 0x03}},
        {"quantity 126", {0x03, 0x00, 0x00, 0x00, 0x7E}, {0x83, 0x03}},
        {"short request", {0x03, 0x00, 0x00, 0x00}, {0x83, 0x03}},
        {"write single register: read-only", {0x06, 0x00, 0x01, 0x12, 0x34}, {0x86, 0x01}},
        {"write multiple registers: read-only", {0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34}, {0x90, 0x01}},
        {"input registers: not served", {0x04, 0x00, 0x00, 0x00, 0x01}, {0x84, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModbusTcpServer::answer(source, c.request), c.answer);
    }
}

TEST(ModbusServer, PlugStatesMapToTheServedCodes) {
    using PV = domain::PlugValues;
    struct Case {
        std::string state;
        int code;
    } cases[] = {{PV::S_READY, 0},          {PV::S_PLUGGED, 1},         {PV::S_CABLE_CHECK, 1},
                 {PV::S_PRECHARGE, 1},      {PV::S_CURRENT_DEMAND, 2},  {PV::S_SESSION_STOP, 5},
                 {PV::S_AWAITING_UNLOCK, 5}, {PV::S_RESERVED, 6},       {PV::S_UNAVAILABLE, 7},
                 {PV::S_BOOT, 7},           {PV::S_ERROR, 8},           {PV::S_PERMANENT_ERROR, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(ModbusServer::plugStateCode(c.state), c.code);
    }
}

}  // namespace
}  // namespace utils
