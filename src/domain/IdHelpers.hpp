#pragma once
// Id-tag helpers. Internally an id tag is upper-case without blanks or byte separators
// ("04:a2:1f" and "04 A2 1F" are both "04A21F"); tags the charger makes up itself carry the
// internal prefix "#" (for example "#EMV12AB"), which logs and the central system never see.

#include "domain/User.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace domain {

inline constexpr std::string_view INTERNAL_ID_PREFIX = "#";
// Longest id tag OCPP 1.6 carries.
inline constexpr std::size_t MAX_BACKEND_ID_TAG_LENGTH = 20;

// Bytes of an id tag a log line carries at most (a longer one is cut, with its length).
inline constexpr std::size_t MAX_LOGGED_ID_TAG_BYTES = 48;

// The comparable internal form of an id tag; the internal prefix is kept.
std::string formatForInternalIdTag(std::string_view idTag);
// What a reader or a terminal gives may be a card's id: its internal form holds 1 to
// MAX_BACKEND_ID_TAG_LENGTH characters, each printable ASCII.
bool isCardIdTag(std::string_view identifier);
// An id tag as a log line carries it: cut to MAX_LOGGED_ID_TAG_BYTES, every byte but printable
// ASCII escaped (\xNN).
std::string loggableIdTag(std::string_view idTag);
// The id tag without the internal prefix (for logs and displays).
std::string removeInternalIdPrefix(std::string_view idTag);
// A payment-card identifier as logs and displays may show it: only the last four characters
// stay ("4111111111111111" -> "************1111"); four characters or fewer are masked
// entirely.
std::string maskCardIdentifier(std::string_view identifier);

// Conversion modes of "OCPP/idTagConversion" (unset or "" means none).
struct IdTagConversion {
    static inline const std::string NONE = "";
    static inline const std::string LOWERCASE = "LOWERCASE";
    // Hexadecimal UID read in reverse byte order ("04A21F" -> "1FA204").
    static inline const std::string REVERSE_BYTES = "REVERSE_BYTES";
    // Hexadecimal UID as a decimal number (at most 16 hex digits; longer tags stay hex).
    static inline const std::string HEX_TO_DEC = "HEX_TO_DEC";
};

struct BackendIdTagSettings {
    // "0", "" or "None" mean not configured.
    std::string cfgIdTagEmv = "0";
    std::string cfgIdTagWildcard = "0";
    std::string cfgIdTagAutocharge = "None";
    nlohmann::ordered_json cfgIdTagConversionMode = nullptr;
};

// Works out the id tag sent to the central system for `user`, stores it in user.backendIdTag
// and returns it: a payment-card user gets the configured EMV id tag and an AutoCharge user the
// configured AutoCharge id tag where one is configured; a user without id tag gets the wildcard
// where configured; every other tag loses the internal prefix, is converted by the conversion
// mode and is cut to 20 characters.
std::string prepareBackendIdTag(User& user, const BackendIdTagSettings& settings);

}  // namespace domain
