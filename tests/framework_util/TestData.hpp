#pragma once
// Expected outputs written once by data/generate.py (python3); the tests only read them.

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace framework::testing {

inline nlohmann::ordered_json loadTestData(const std::string& name) {
    const std::string path = std::string(CHARGER_SOURCE_DIR) + "/tests/framework_util/data/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    return nlohmann::ordered_json::parse(in);
}

// A double from its IEEE-754 bit pattern in hex.
inline double fromBits(const std::string& hex) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(hex, nullptr, 16)));
}

inline std::uint64_t toBits(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

}  // namespace framework::testing
