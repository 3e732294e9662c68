#pragma once
// Dev mode's board sensor: keeps a SimIioSensorTree under the Paths root and moves its raw
// values on the loop clock, so the reader task, the fan curve and the heating decisions see a
// cabinet that warms and cools. Temperature: MEAN_TEMPERATURE +- SWING_TEMPERATURE over one
// PERIOD; humidity moves against it; the CPU runs CPU_ABOVE_BOARD warmer than the board.

#include "framework/async/Loop.hpp"
#include "sim/climate/SimIioSensorTree.hpp"

#include <filesystem>

namespace sim {

class SimClimateSensor {
public:
    static constexpr double UPDATE_INTERVAL = 10.0;      // s
    static constexpr double PERIOD = 3600.0;             // s
    static constexpr double MEAN_TEMPERATURE = 18.0;     // deg C
    static constexpr double SWING_TEMPERATURE = 12.0;    // deg C
    static constexpr double MEAN_HUMIDITY = 50.0;        // %
    static constexpr double SWING_HUMIDITY = 15.0;       // %
    static constexpr double CPU_ABOVE_BOARD = 20.0;      // deg C

    // Writes the tree under `root` (the Paths root) and starts moving it.
    SimClimateSensor(framework::Loop& loop, const std::filesystem::path& root);
    ~SimClimateSensor();
    SimClimateSensor(const SimClimateSensor&) = delete;
    SimClimateSensor& operator=(const SimClimateSensor&) = delete;

    const SimIioSensorTree& tree() const { return _tree; }

private:
    void update();

    framework::Loop& _loop;
    SimIioSensorTree _tree;
    double _start;
    framework::DelayedCall _next;
};

}  // namespace sim
