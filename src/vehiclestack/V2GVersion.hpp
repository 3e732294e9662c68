#pragma once
// Version of a V2G message schema: (protocol, major, minor).

#include <cstdint>

enum class V2GProtocol : uint8_t { DIN = 0, ISO_DIS = 1, ISO_FDIS = 2, CUSTOM = 3, NONE = 4 };

struct V2GVersion {
  V2GProtocol protocol = V2GProtocol::NONE;
  uint8_t major = 0;
  uint8_t minor = 0;
};

// DIN 70121 {0, 2, 0}, ISO 15118-2:2010 {1, 1, 0}, ISO 15118-2:2013 {2, 2, 0}, custom {3, 1, 0}.
inline constexpr V2GVersion kV2GVersionDin{V2GProtocol::DIN, 2, 0};
inline constexpr V2GVersion kV2GVersionIsoDis{V2GProtocol::ISO_DIS, 1, 0};
inline constexpr V2GVersion kV2GVersionIsoFdis{V2GProtocol::ISO_FDIS, 2, 0};
inline constexpr V2GVersion kV2GVersionCustom{V2GProtocol::CUSTOM, 1, 0};
inline constexpr V2GVersion kV2GVersionNone{V2GProtocol::NONE, 0, 0};
