#pragma once
// A sysfs tree of the board's temperature and humidity sensor under a root directory, as the
// kernel's IIO driver lays it out: the device directory below its I2C client
// (<root>/sys/devices/platform/soc/2190000.i2c/i2c-1/1-0040/iio:device0) with the five
// attribute files and "of_node/compatible", the link <root>/sys/bus/iio/devices/iio:device0 to
// it, and the CPU's thermal zone (<root>/sys/class/thermal/thermal_zone0/temp). With the Paths
// root at <root>, the sensor and the CPU temperature reader read it through their real code.

#include <filesystem>
#include <string>
#include <string_view>

namespace sim {

class SimIioSensorTree {
public:
    // Raw values the HDC2080 driver gives for about 22 degrees Celsius and 45 % humidity.
    static constexpr int DEFAULT_TEMP_RAW = 24500;
    static constexpr double TEMP_OFFSET = -15887.5;
    static constexpr double TEMP_SCALE = 2.517700195;      // 165000 / 65536
    static constexpr double HUMIDITY_SCALE = 1.525878906;  // 100000 / 65536
    static constexpr int DEFAULT_HUMIDITY_RAW = 29491;
    static constexpr std::string_view COMPATIBLE = "ti,hdc2080";

    // Writes the whole tree (replacing one that is there) with the default readings; `client`
    // names the I2C client directory ("1-0040").
    explicit SimIioSensorTree(std::filesystem::path root, std::string client = "1-0040");

    const std::filesystem::path& root() const { return _root; }
    // The device directory the link points to.
    const std::filesystem::path& deviceDirectory() const { return _device; }
    // <root>/sys/bus/iio/devices/iio:device0
    std::filesystem::path link() const;

    // Replaces one attribute file of the device (name as in Moxtern) with `content`.
    void write(std::string_view name, std::string_view content) const;
    void remove(std::string_view name) const;
    // Raw values as the driver shows them (a decimal integer and a line end).
    void setTemperatureRaw(long raw) const;
    void setHumidityRaw(long raw) const;
    // The raw values nearest to these readings with the tree's offset and scales.
    void setTemperature(double celsius) const;
    void setHumidity(double percent) const;
    // The thermal zone in milli-degrees Celsius.
    void setCpuTemperature(double celsius) const;

private:
    std::filesystem::path _root;
    std::filesystem::path _device;
};

}  // namespace sim
