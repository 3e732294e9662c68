#pragma once
// The platform's address plan: the private IPv4 address of a unit of a charger, derived from the
// charger's serial number, so every device computes the same address without asking anyone.
//
// Scheme: each serial has its own /24 network, <first>.<s / 256>.<s % 256>.<host>, where s is the
// serial's low 16 bits (serials 65536 apart share a network: the devices of one platform are
// numbered far closer than that), first octet 10 (see setFirstOctet). The host byte:
//   role r (0..31), no variant          -> 1 + r                  (1 .. 32)
//   role r (0..31), variant v (0..5)    -> 1 + r + 32 * (v + 1)   (33 .. 224)
//   device type word "HD6783xEth"       -> 250
// Examples: generateIP(1234, 2) == "10.4.210.3"; generateIP(1234, 2, 1) == "10.4.210.67".
// Roles and variants are the integer values of the callers' enumerations, or the words the
// configuration holds under "System/Role" and "Device/Variant":
//   role     "Controller", "ControllerRemoteDisplay", "ControllerLocalHMI" -> 0 (the controller
//            itself, whatever its display), "RemoteDisplay1" -> 2, "RemoteHMI1" -> 3,
//            "RemoteHMI2" -> 4, "Wexmor" (power-cabinet controller) -> 5
//   variant  "DM6-primary" -> 0, "DM6-secondary" -> 1
// Words are compared exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace framework {
namespace PelkIP {

// Throws std::invalid_argument for a negative serial, a role outside 0..31 or a variant outside
// 0..5.
std::string generateIP(std::int64_t serial, int role, std::optional<int> variant = std::nullopt);
// Address of the device named by a device type word or a role word; throws
// std::invalid_argument for a negative serial or an unknown word.
std::string generateIP(std::int64_t serial, std::string_view word);
// Address of a role word with a variant word; throws std::invalid_argument for a negative serial
// or an unknown word.
std::string generateIP(std::int64_t serial, std::string_view roleWord, std::string_view variantWord);

// The role number of a role word, the variant number of a variant word; none for other text.
std::optional<int> roleOfWord(std::string_view word);
std::optional<int> variantOfWord(std::string_view word);

// Enumerations pass their underlying value.
template <class Role>
requires std::is_enum_v<Role> std::string generateIP(std::int64_t serial, Role role) {
    return generateIP(serial, static_cast<int>(role));
}
template <class Role, class Variant>
requires std::is_enum_v<Role> && std::is_enum_v<Variant> std::string generateIP(std::int64_t serial,
                                                                                Role role,
                                                                                Variant variant) {
    return generateIP(serial, static_cast<int>(role), static_cast<int>(variant));
}

// First octet of every address (default 10). Dev mode sets 127, so that the same plan gives
// distinct loopback addresses where the simulated units listen. Call at start only.
void setFirstOctet(std::uint8_t octet);

}  // namespace PelkIP

using PelkIP::generateIP;

}  // namespace framework
