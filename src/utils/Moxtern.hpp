#pragma once
// The controller board's temperature and humidity sensor (HDC2080 or Si7020), read through the
// attribute files its Linux IIO driver publishes in sysfs. The driver owns the I2C traffic; this
// class only reads files, each read opening, reading and closing its file anew.
//
// A failure is never an exception or a log line: a reading that fails gives no value and clears
// the functional flag. The flag is set again only by a successful checkCommunication(); a later
// successful reading leaves it cleared. The reader task (Crandel) decides what to log.
//
//   utils::Moxtern sensor;                              // BASE_PATH_DEFAULT through Paths
//   auto t = co_await sensor.getTemperature();          // degrees Celsius, or none
//   if (!sensor.isFunctional()) co_await sensor.checkCommunication();
//
// isPresent, getSensorType and getI2CAddress access the filesystem synchronously (start-up use
// by the hardware initializer); the readings run through the asynchronous file reader.

#include "framework/io/AsyncFileReader.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

// A decimal floating-point text ("1.5", "-2e3", "inf", "nan") as a finite number; none when it
// is infinite or not a number (a decimal that overflows included). Throws std::invalid_argument
// for a text that is no number.
std::optional<double> _toFiniteFloat(std::string_view value);

class Moxtern {
public:
    // Attribute files inside the device directory.
    static constexpr std::string_view TEMP_RAW = "in_temp_raw";
    static constexpr std::string_view TEMP_OFFSET = "in_temp_offset";
    static constexpr std::string_view TEMP_SCALE = "in_temp_scale";
    static constexpr std::string_view RH_RAW = "in_humidityrelative_raw";
    static constexpr std::string_view RH_SCALE = "in_humidityrelative_scale";
    // The sysfs entry of IIO device 0: a link to the sensor's directory below its I2C client.
    static constexpr std::string_view BASE_PATH_DEFAULT = "/sys/bus/iio/devices/iio:device0";

    // `basePath` is used as given, without any filesystem access; absent: BASE_PATH_DEFAULT
    // resolved through Paths.
    explicit Moxtern(std::optional<std::filesystem::path> basePath = std::nullopt,
                     framework::AsyncFileReader reader = framework::AsyncFileReader{});

    const std::filesystem::path& basePath() const { return _basePath; }

    // The device directory and all five attribute files exist (their content is not read).
    bool isPresent() const;
    // The device-tree compatible string ("of_node/compatible", NUL characters at both ends
    // removed); none when that file is missing or no regular file. Throws std::system_error
    // when it exists but cannot be read.
    std::optional<std::string> getSensorType() const;
    // The I2C address from the name of the I2C client directory above the device ("1-0040":
    // 0x40); none when the entry is no symbolic link or the name holds no dash. Throws
    // std::invalid_argument for a name with more than one dash or an address part that is not
    // hexadecimal.
    std::optional<int> getI2CAddress() const;
    bool isFunctional() const { return _isFunctional; }

    // Sets the flag: true when the raw temperature reads as an integer other than 0.
    boost::asio::awaitable<void> checkCommunication();
    // (raw + offset) x (scale / 1000.0), degrees Celsius; none (flag cleared) when a read fails,
    // the raw value is 0 or the result is not finite.
    boost::asio::awaitable<std::optional<double>> getTemperature();
    // raw x (scale / 1000.0), percent relative humidity (not clamped); none (flag cleared) when
    // a read fails or the result is not finite.
    boost::asio::awaitable<std::optional<double>> getHumidity();

private:
    // The attribute's text without surrounding white space; none (flag cleared) when it cannot
    // be read.
    boost::asio::awaitable<std::optional<std::string>> _readText(std::string_view name);
    // Raw values: a decimal integer with an optional sign; none (flag cleared) otherwise.
    boost::asio::awaitable<std::optional<std::int64_t>> _readInteger(std::string_view name);
    // Offsets and scales: none for a text that is no number (flag cleared) and for one that is
    // not finite (flag unchanged).
    boost::asio::awaitable<std::optional<double>> _readFiniteFloat(std::string_view name);

    std::filesystem::path _basePath;
    framework::AsyncFileReader _reader;
    bool _isFunctional = true;
};

}  // namespace utils
