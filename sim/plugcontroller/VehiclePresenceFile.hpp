#pragma once
// A simulated plug's vehicle presence kept across restarts of its process: the file exists while
// a vehicle is plugged in (it holds the plug's name), so a restarted process finds the vehicle
// still there, as the control pilot would show it. An empty path keeps nothing.

#include <filesystem>
#include <string_view>

namespace sim {

// Whether the file says a vehicle is plugged in (false without a path).
bool vehicleKeptIn(const std::filesystem::path& file);
// Writes (plugged in) or removes the file; nothing without a path. A failure is left for the
// next change: the presence is a convenience of dev mode.
void keepVehicleIn(const std::filesystem::path& file, bool pluggedIn, std::string_view plug);

}  // namespace sim
