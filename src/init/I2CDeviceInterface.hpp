#pragma once
// What an I2C device kind offers the bus prober, as operations of the kind itself (no device
// object): its description and default bus address, and a presence probe. The prober holds the
// kinds as pointers to their one constant instance; the kind's name becomes I2cDevice::type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace init {

// Register access to one I2C bus, given to the probes.
class I2cBusAccess {
  public:
    virtual ~I2cBusAccess() = default;
    // Reads `count` bytes from register `reg` of the device at `address`; none when the device
    // does not answer.
    virtual std::optional<std::vector<std::uint8_t>> read(int address, std::uint8_t reg,
                                                          std::size_t count) = 0;
};

class I2CDeviceInterface {
  public:
    using Presence = std::tuple<bool, std::string, std::vector<std::uint8_t>>;

    virtual ~I2CDeviceInterface() = default;
    // The kind's own name (the driver's type name).
    virtual std::string_view name() const = 0;
    // (description, bus address).
    virtual std::pair<std::string, int> getDeviceInfo() const = 0;
    // (present, information, raw data read while probing).
    virtual Presence isPresent(I2cBusAccess& access, int address) const = 0;
};

using I2CDeviceKind = const I2CDeviceInterface*;

// "aa:bb:cc:dd:ee:ff" from the six raw bytes of a MAC address; empty for any other length.
std::string mac2str(const std::vector<std::uint8_t>& bytes);

}  // namespace init
