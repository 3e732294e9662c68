/*
 * Builds dotted IPv4 addresses from a serial number and a host byte. Word arguments are first
 * turned into numbers through constant tables, then the numeric overload checks ranges and
 * computes the host. Both routes end in address(), which rejects negative serials and formats the
 * octets. The first octet is shared, unsynchronised state, so changing it alters every address
 * generated afterwards.
 */
#include "framework/util/PelkIP.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace framework::PelkIP {

namespace {

// Roles fill a block of 32 hosts, matching the factor 32 in generateIP; a larger limit would make
// role and variant combinations collide.
constexpr int kMaxRole = 31;
// The highest host is 1 + 31 + 32 * 6 = 224. A sixth variant would reach 256, beyond one octet,
// and cross the fixed host 250.
constexpr int kMaxVariant = 5;

constexpr std::array<std::pair<std::string_view, int>, 1> kDeviceTypeHosts = {{
    {"HD6783xEth", 250},
}};

constexpr std::array<std::pair<std::string_view, int>, 7> kRoleWords = {{
    {"Controller", 0},
    {"ControllerRemoteDisplay", 0},
    {"ControllerLocalHMI", 0},
    {"RemoteDisplay1", 2},
    {"RemoteHMI1", 3},
    {"RemoteHMI2", 4},
    {"Wexmor", 5},
}};

constexpr std::array<std::pair<std::string_view, int>, 2> kVariantWords = {{
    {"DM6-primary", 0},
    {"DM6-secondary", 1},
}};

template <std::size_t N>
std::optional<int> lookup(const std::array<std::pair<std::string_view, int>, N>& table,
                          std::string_view word) {
    for (const auto& [known, value] : table)
        if (known == word) return value;
    return std::nullopt;
}

std::uint8_t& firstOctet() {
    static std::uint8_t octet = 10;
    return octet;
}

std::string address(std::int64_t serial, int host) {
    if (serial < 0)
        throw std::invalid_argument(fmt::format("generateIP: negative serial {}", serial));
    // Serial 1234 is 0x04D2, giving octets 4 and 210; serial 66770 gives the same pair.
    const auto low = static_cast<std::uint32_t>(serial & 0xFFFF);
    return fmt::format("{}.{}.{}.{}", firstOctet(), low >> 8, low & 0xFF, host);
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
        // The + 1 keeps variant 0 apart from addresses without a variant: role 2 alone gives 3,
        // with variant 0 it gives 35.
        host += 32 * (*variant + 1);
    }
    return address(serial, host);
}

std::optional<int> roleOfWord(std::string_view word) {
    return lookup(kRoleWords, word);
}

std::optional<int> variantOfWord(std::string_view word) {
    return lookup(kVariantWords, word);
}

std::string generateIP(std::int64_t serial, std::string_view word) {
    // Device type words carry a complete host byte, so they bypass the role arithmetic and take
    // precedence over role words.
    if (const auto host = lookup(kDeviceTypeHosts, word)) return address(serial, *host);
    if (const auto role = roleOfWord(word)) return generateIP(serial, *role);
    throw std::invalid_argument(
        fmt::format("generateIP: unknown device type or role word '{}'", word));
}

std::string generateIP(std::int64_t serial, std::string_view roleWord,
                       std::string_view variantWord) {
    const auto role = roleOfWord(roleWord);
    if (!role) throw std::invalid_argument(fmt::format("generateIP: unknown role word '{}'", roleWord));
    const auto variant = variantOfWord(variantWord);
    if (!variant)
        throw std::invalid_argument(
            fmt::format("generateIP: unknown variant word '{}'", variantWord));
    return generateIP(serial, *role, *variant);
}

void setFirstOctet(std::uint8_t octet) {
    firstOctet() = octet;
}

}  // namespace framework::PelkIP
