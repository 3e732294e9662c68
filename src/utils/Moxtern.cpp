/*
 * Reads a temperature and humidity sensor through its sysfs attribute files and converts the raw
 * figures to physical units. The readings are layered: _readText fetches and trims a file,
 * _readInteger and _readFiniteFloat parse it, and the public getters combine the parts. All of
 * them share the functional flag, which the layers clear on failure and which checkCommunication
 * alone can set again. The presence, type and address queries go to the filesystem directly and
 * leave the flag alone.
 */
#include "utils/Moxtern.hpp"

#include "framework/util/NumberParsing.hpp"
#include "framework/util/Paths.hpp"

#include <cmath>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace utils {

namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

// The result is a view into the caller's text and must not outlive it. Text of white space alone
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts digits with or without a 0x prefix: "0040" gives 64, and "0x" alone is refused because
// no digit remains.
int parseHexAddress(std::string_view text) {
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    // An I2C address has at most 10 bits; eight digits keep the value inside an int.
    if (digits.empty() || digits.size() > 8)
        throw std::invalid_argument("invalid I2C address '" + std::string(text) + "'");
    unsigned value = 0;
    for (char c : digits) {
        if (!isHexDigit(c))
            throw std::invalid_argument("invalid I2C address '" + std::string(text) + "'");
        // The digits sort before the letters in ASCII, so one comparison separates them. Setting
        // bit 0x20 makes a letter lower case: 'A' becomes 'a' and yields 10.
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = value * 16 + digit;
    }
    // Eight digits fit an unsigned but can exceed an int: "80000000" passes the length check and
    // is refused here.
    if (value > 0x7FFFFFFFu)
        throw std::invalid_argument("invalid I2C address '" + std::string(text) + "'");
    return static_cast<int>(value);
}

}  // namespace

// The two failures are kept apart on purpose: text that is no number throws, a number that is not
// finite gives none. _readFiniteFloat clears the flag for the first only.
std::optional<double> _toFiniteFloat(std::string_view value) {
    const auto number = framework::parseFloat(value);
    if (!number) throw std::invalid_argument("not a number: '" + std::string(value) + "'");
    if (!std::isfinite(*number)) return std::nullopt;
    return number;
}

Moxtern::Moxtern(std::optional<std::filesystem::path> basePath, framework::AsyncFileReader reader)
    : _basePath(basePath ? std::move(*basePath) : framework::Paths::resolve(BASE_PATH_DEFAULT)),
      _reader(reader) {}

bool Moxtern::isPresent() const {
    std::error_code ec;
    // With the error_code overloads, a path that cannot be examined counts as absent instead of
    // throwing.
    if (!std::filesystem::exists(_basePath, ec)) return false;
    for (std::string_view name : {TEMP_RAW, TEMP_OFFSET, TEMP_SCALE, RH_RAW, RH_SCALE}) {
        if (!std::filesystem::exists(_basePath / name, ec)) return false;
    }
    return true;
}

std::optional<std::string> Moxtern::getSensorType() const {
    const auto path = _basePath / "of_node" / "compatible";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::system_error(errno, std::generic_category(), path.string());
    std::string line;
    std::getline(file, line);
    if (file.bad()) throw std::system_error(errno, std::generic_category(), path.string());
    if (!file.eof()) line.push_back('\n');  // the first line keeps its line end
    // NUL characters are stripped at the ends only, so "a\0b\0" keeps the one in the middle. A
    // line of nothing but NULs gives an empty string, which differs from the none of a missing
    // file.
    const auto first = line.find_first_not_of('\0');
    if (first == std::string::npos) return std::string{};
    const auto last = line.find_last_not_of('\0');
    return line.substr(first, last - first + 1);
}

std::optional<int> Moxtern::getI2CAddress() const {
    std::error_code ec;
    // Only the link itself is read. For a target ending in "1-0040/iio:device0" the parent's name
    // is "1-0040", and the part after the dash gives 0x40, which is 64.
    const auto target = std::filesystem::read_symlink(_basePath, ec);
    if (ec) return std::nullopt;
    const std::string device = target.parent_path().filename().string();
    const auto dash = device.find('-');
    if (dash == std::string::npos) return std::nullopt;
    if (device.find('-', dash + 1) != std::string::npos)
        throw std::invalid_argument("I2C device name with more than one dash: '" + device + "'");
    return parseHexAddress(std::string_view(device).substr(dash + 1));
}

boost::asio::awaitable<std::optional<std::string>> Moxtern::_readText(std::string_view name) {
    std::optional<std::string> text;
    try {
        auto read = _reader.readAll(_basePath / name);
        text = co_await std::move(read);
    } catch (const std::system_error&) {
        // The operating system's error. (A cancellation of the awaiting task is a
        // boost::system::system_error and passes on.)
        _isFunctional = false;
        co_return std::nullopt;
    } catch (const std::length_error&) {
        // std::length_error does not derive from std::system_error, so it needs its own handler to
        // count as a failed read.
        _isFunctional = false;
        co_return std::nullopt;
    }
    // The copy is needed because trimmed returns a view into a local of this coroutine.
    co_return std::string(trimmed(*text));
}

boost::asio::awaitable<std::optional<std::int64_t>> Moxtern::_readInteger(std::string_view name) {
    auto read = _readText(name);
    const auto text = co_await std::move(read);
    if (!text) co_return std::nullopt;
    const auto value = framework::parseInt(*text);
    if (!value) _isFunctional = false;
    co_return value;
}

boost::asio::awaitable<std::optional<double>> Moxtern::_readFiniteFloat(std::string_view name) {
    auto read = _readText(name);
    const auto text = co_await std::move(read);
    if (!text) co_return std::nullopt;
    try {
        co_return _toFiniteFloat(*text);
    } catch (const std::invalid_argument&) {
        _isFunctional = false;
        co_return std::nullopt;
    }
}

boost::asio::awaitable<void> Moxtern::checkCommunication() {
    auto read = _readInteger(TEMP_RAW);
    const auto raw = co_await std::move(read);
    // Overwrites the flag in both directions, including what _readInteger may have cleared just
    // before.
    _isFunctional = raw.has_value() && *raw != 0;
}

// All three files are read even if the first fails; the results are judged together afterwards.
// Raw 1000, offset 500 and scale 20 give 1500 * 0.02 = 30 degrees.
boost::asio::awaitable<std::optional<double>> Moxtern::getTemperature() {
    auto readRaw = _readInteger(TEMP_RAW);
    const auto raw = co_await std::move(readRaw);
    auto readOffset = _readFiniteFloat(TEMP_OFFSET);
    const auto offset = co_await std::move(readOffset);
    auto readScale = _readFiniteFloat(TEMP_SCALE);
    const auto scale = co_await std::move(readScale);
    // The flag is cleared here as well because the helpers leave it alone for a raw 0 and for an
    // offset or scale that is not finite.
    if (!raw || *raw == 0 || !offset || !scale) {
        _isFunctional = false;
        co_return std::nullopt;
    }
    // The scale is divided first: (raw + offset) x scale / 1000.0 rounds differently.
    const double value = (static_cast<double>(*raw) + *offset) * (*scale / 1000.0);
    // Finite factors can still overflow to infinity when multiplied.
    if (!std::isfinite(value)) {
        _isFunctional = false;
        co_return std::nullopt;
    }
    co_return value;
}

boost::asio::awaitable<std::optional<double>> Moxtern::getHumidity() {
    auto readRaw = _readInteger(RH_RAW);
    const auto raw = co_await std::move(readRaw);
    auto readScale = _readFiniteFloat(RH_SCALE);
    const auto scale = co_await std::move(readScale);
    // Unlike for the temperature, a raw 0 is a valid reading here and gives 0 percent.
    if (!raw || !scale) {
        _isFunctional = false;
        co_return std::nullopt;
    }
    const double value = static_cast<double>(*raw) * (*scale / 1000.0);
    if (!std::isfinite(value)) {
        _isFunctional = false;
        co_return std::nullopt;
    }
    co_return value;
}

}  // namespace utils
