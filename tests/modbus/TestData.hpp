#pragma once
// Test data of the Modbus tests (tests/modbus/data), written once by the scripts in
// tests/peers/modbus; the tests only read it.

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace utils::testing {

inline std::string modbusDataPath(const std::string& name) {
    return std::string(CHARGER_SOURCE_DIR) + "/tests/modbus/data/" + name;
}

inline nlohmann::ordered_json loadModbusTestData(const std::string& name) {
    std::ifstream in(modbusDataPath(name));
    if (!in) throw std::runtime_error("cannot open " + modbusDataPath(name));
    return nlohmann::ordered_json::parse(in);
}

}  // namespace utils::testing
