/*
 * Builds a fake sysfs sensor directory and rewrites its attribute files with raw readings. The
 * constructor lays out device, link and thermal zone with defaults; the setters turn physical
 * units into the numbers a driver would show and end in writeText, which swaps a finished file
 * into place. No reading is cached, so the files are the state.
 */
#include "sim/climate/SimIioSensorTree.hpp"

#include <fmt/format.h>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

void writeText(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    // Into a new file and renamed over the old one, so a reader on another thread never sees
    // a half-written value.
    const auto temporary = path.parent_path() / fmt::format(".{}.new", path.filename().string());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    // The block above has closed the stream, so its buffer is written out before the file takes
    // the real name.
    std::filesystem::rename(temporary, path);
}

std::string numberText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g\n", value);
    return buffer;
}

}  // namespace

// _device is built from _root because the parameter has been moved from, so _root must stay
// declared first.
SimIioSensorTree::SimIioSensorTree(std::filesystem::path root, std::string client)
    : _root(std::move(root)),
      _device(_root / "sys/devices/platform/soc/2190000.i2c/i2c-1" / client / "iio:device0") {
    std::filesystem::remove_all(_device);
    std::filesystem::create_directories(_device);
    setTemperatureRaw(DEFAULT_TEMP_RAW);
    write("in_temp_offset", numberText(TEMP_OFFSET));
    write("in_temp_scale", numberText(TEMP_SCALE));
    setHumidityRaw(DEFAULT_HUMIDITY_RAW);
    write("in_humidityrelative_scale", numberText(HUMIDITY_SCALE));
    // Device tree strings end in a NUL, which the string_view constant does not carry.
    writeText(_device / "of_node" / "compatible", std::string(COMPATIBLE) + '\0');
    const auto entry = link();
    std::filesystem::create_directories(entry.parent_path());
    // Creating a symlink fails when the name exists, so a link from an earlier run goes first.
    std::filesystem::remove(entry);
    // The relative target (../../../devices/platform/...) keeps the link valid when the root
    // directory is moved.
    std::filesystem::create_directory_symlink(std::filesystem::relative(_device, entry.parent_path()),
                                              entry);
    setCpuTemperature(45.0);
}

std::filesystem::path SimIioSensorTree::link() const {
    return _root / "sys/bus/iio/devices/iio:device0";
}

void SimIioSensorTree::write(std::string_view name, std::string_view content) const {
    writeText(_device / name, content);
}

void SimIioSensorTree::remove(std::string_view name) const {
    std::filesystem::remove(_device / name);
}

void SimIioSensorTree::setTemperatureRaw(long raw) const {
    write("in_temp_raw", std::to_string(raw) + "\n");
}

void SimIioSensorTree::setHumidityRaw(long raw) const {
    write("in_humidityrelative_raw", std::to_string(raw) + "\n");
}

void SimIioSensorTree::setTemperature(double celsius) const {
    // Inverts celsius = (raw + offset) * scale / 1000: 18 degrees gives 7149.38 + 15887.5 =
    // 23036.88, so raw 23037.
    setTemperatureRaw(std::lround(celsius * 1000.0 / TEMP_SCALE - TEMP_OFFSET));
}

void SimIioSensorTree::setHumidity(double percent) const {
    setHumidityRaw(std::lround(percent * 1000.0 / HUMIDITY_SCALE));
}

void SimIioSensorTree::setCpuTemperature(double celsius) const {
    writeText(_root / "sys/class/thermal/thermal_zone0/temp",
              std::to_string(std::lround(celsius * 1000.0)) + "\n");
}

}  // namespace sim
