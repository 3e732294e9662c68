/*
 * Remembers a plugged-in vehicle by the mere existence of a file, whose content is not read here.
 */
#include "sim/plugcontroller/VehiclePresenceFile.hpp"

#include <fstream>
#include <system_error>

namespace sim {

bool vehicleKeptIn(const std::filesystem::path& file) {
    // With an error code, a failed check reads as no vehicle instead of throwing.
    std::error_code ec;
    return !file.empty() && std::filesystem::exists(file, ec);
}

void keepVehicleIn(const std::filesystem::path& file, bool pluggedIn, std::string_view plug) {
    if (file.empty()) return;
    std::error_code ec;
    if (!pluggedIn) {
        std::filesystem::remove(file, ec);
        return;
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file) << plug << "\n";
}

}  // namespace sim
