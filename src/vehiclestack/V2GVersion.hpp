#pragma once
// Version of a V2G message schema: (protocol, major, minor).

#include <cstddef>
#include <cstdint>
#include <string>

enum class V2GProtocol : uint8_t { DIN = 0, ISO_DIS = 1, ISO_FDIS = 2, CUSTOM = 3, NONE = 4 };

struct V2GVersion {
  V2GProtocol protocol = V2GProtocol::NONE;
  uint32_t major = 0;
  uint32_t minor = 0;
};

// DIN 70121 {0, 2, 0}, ISO 15118-2:2010 {1, 1, 0}, ISO 15118-2:2013 {2, 2, 0}, custom {3, 1, 0}.
inline constexpr V2GVersion kV2GVersionDin{V2GProtocol::DIN, 2, 0};
inline constexpr V2GVersion kV2GVersionIsoDis{V2GProtocol::ISO_DIS, 1, 0};
inline constexpr V2GVersion kV2GVersionIsoFdis{V2GProtocol::ISO_FDIS, 2, 0};
inline constexpr V2GVersion kV2GVersionCustom{V2GProtocol::CUSTOM, 1, 0};
inline constexpr V2GVersion kV2GVersionNone{V2GProtocol::NONE, 0, 0};

// Namespace texts of the protocols: exact, case-sensitive; any other text is NONE.
inline V2GProtocol V2GProtocolFromNamespace(const char* text, size_t length) {
  static constexpr const char* kNamespaces[] = {"urn:din:70121:2012:MsgDef", "urn:iso:15118:2:2010:MsgDef",
                                                "urn:iso:15118:2:2013:MsgDef", "custom:namespace:2014"};
  for (uint8_t i = 0; i < 4; ++i) {
    const char* ns = kNamespaces[i];
    size_t n = 0;
    while (ns[n]) ++n;
    if (n == length && std::char_traits<char>::compare(ns, text, n) == 0) return static_cast<V2GProtocol>(i);
  }
  return V2GProtocol::NONE;
}
inline V2GProtocol V2GProtocolFromNamespace(const std::string& text) {
  return V2GProtocolFromNamespace(text.data(), text.size());
}
// "" for NONE and any value above CUSTOM.
inline const char* V2GNamespaceText(V2GProtocol protocol) {
  switch (protocol) {
    case V2GProtocol::DIN: return "urn:din:70121:2012:MsgDef";
    case V2GProtocol::ISO_DIS: return "urn:iso:15118:2:2010:MsgDef";
    case V2GProtocol::ISO_FDIS: return "urn:iso:15118:2:2013:MsgDef";
    case V2GProtocol::CUSTOM: return "custom:namespace:2014";
    default: return "";
  }
}
// A version counts as `constant` when protocol and major are equal and its minor is not lower.
inline bool V2GVersionIs(V2GVersion v, V2GVersion constant) {
  return v.protocol == constant.protocol && v.major == constant.major && v.minor >= constant.minor;
}
// The DIN/DIS message set (DIN 70121, ISO 15118-2:2010) and the ISO 15118-2:2013 one (with custom).
inline bool V2GVersionRunsDin(V2GVersion v) {
  return V2GVersionIs(v, kV2GVersionDin) || V2GVersionIs(v, kV2GVersionIsoDis);
}
inline bool V2GVersionRunsIso(V2GVersion v) {
  return V2GVersionIs(v, kV2GVersionIsoFdis) || V2GVersionIs(v, kV2GVersionCustom);
}
