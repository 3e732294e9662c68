#pragma once
// The dev charger's seed (data/dev/chargebox.json), for tests that build their devices on it.

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace system_tests {

inline nlohmann::ordered_json devSeed() {
    const std::string path = std::string(CHARGER_SOURCE_DIR) + "/data/dev/chargebox.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    return nlohmann::ordered_json::parse(in);
}

// The seed's power stage: two units of two modules, each unit on its own board.
inline nlohmann::ordered_json devPowerStage() {
    const auto seed = devSeed();
    nlohmann::ordered_json stage = nlohmann::ordered_json::object();
    for (const auto& [key, value] : seed.items())
        if (key.starts_with("PowerStage/")) stage[key] = value;
    return stage;
}

}  // namespace system_tests
