#include "framework/util/PelkIP.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace framework::PelkIP {

namespace {

constexpr int kMaxRole = 31;
constexpr int kMaxVariant = 5;

constexpr std::array<std::pair<std::string_view, int>, 1> kDeviceTypeHosts = {{
    {"HD6783xEth", 250},
}};

std::uint8_t& firstOctet() {
    static std::uint8_t octet = 10;
    return octet;
}

std::string address(std::int64_t serial, int host) {
    if (serial < 0 || serial > 0xFFFF)
        throw std::invalid_argument(fmt::format("generateIP: serial {} outside 0..65535", serial));
    return fmt::format("{}.{}.{}.{}", firstOctet(), serial >> 8, serial & 0xFF, host);
}

}  // namespace

std::string generateIP(std::int64_t serial, int role, std::optional<int> variant) {
    if (role < 0 || role > kMaxRole)
        throw std::invalid_argument(
            fmt::format("generateIP: role {} outside 0..{}", role, kMaxRole));
    int host = 1 + role;
    if (variant) {
        if (*variant < 0 || *variant > kMaxVariant)
            throw std::invalid_argument(
                fmt::format("generateIP: variant {} outside 0..{}", *variant, kMaxVariant));
        host += 32 * (*variant + 1);
    }
    return address(serial, host);
}

std::string generateIP(std::int64_t serial, std::string_view deviceTypeWord) {
    for (const auto& [word, host] : kDeviceTypeHosts)
        if (word == deviceTypeWord) return address(serial, host);
    throw std::invalid_argument(
        fmt::format("generateIP: unknown device type word '{}'", deviceTypeWord));
}

void setFirstOctet(std::uint8_t octet) {
    firstOctet() = octet;
}

}  // namespace framework::PelkIP
