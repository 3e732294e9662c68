#pragma once
// HTTP Basic authentication (RFC 7617) of the central-system link: the charge box identity as
// user name and the authorization key as password. The key is a text read either as
// hexadecimal digits (each pair one byte of the password) or as UTF-8 text.
//
// The key is a secret: it never goes into a log line or an error text.

#include "net/WebSocketReconnectingClientFactory.hpp"

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace framework {
class LoggerLike;
}

namespace ocpp {

inline constexpr std::string_view KEY_INTERPRETATION_HEX = "hexadecimal";
inline constexpr std::string_view KEY_INTERPRETATION_UTF8 = "utf-8";

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64Encode(std::string_view bytes);

// The header set carrying the credentials, and the key interpretation used.
// std::invalid_argument for a user name with ":" (it could not be told apart from the
// password), a key that is not hexadecimal when read so, or an unknown interpretation.
std::pair<net::HeaderSet, std::string> base64EncodeBasicAuthenticationHeader(
    framework::LoggerLike& logger, const std::string& user, const std::string& key,
    std::string_view keyInterpretation = KEY_INTERPRETATION_UTF8);

// The inverse: user name, key (hexadecimal digits in upper case, or the UTF-8 text) and the
// interpretation used. std::invalid_argument when the header set carries no Basic credentials.
std::tuple<std::string, std::string, std::string> base64DecodeBasicAuthenticationHeader(
    framework::LoggerLike& logger, const net::HeaderSet& headers,
    std::string_view keyInterpretation);

}  // namespace ocpp
