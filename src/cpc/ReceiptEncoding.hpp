#pragma once
// The encoded form of a receipt in a QR receipt link: the UTF-8 text compressed as one brotli
// stream (quality 11, window 22, generic mode), then written as padded standard Base64.

#include <string>
#include <string_view>

namespace cpc {

// Throws std::runtime_error when the compressor fails.
std::string encodeReceipt(std::string_view receiptText);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64Encode(std::string_view bytes);

}  // namespace cpc
