/*
 * Compresses a receipt text with brotli in one call and turns the resulting bytes into Base64
 * text. Both functions keep no state between calls.
 */
#include "cpc/ReceiptEncoding.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cpc {

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first because a signed char of 0x80 or more would
        // sign-extend and overwrite the neighbouring bits.
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                                std::uint32_t(std::uint8_t(bytes[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One left-over byte gives two characters and two pads, two bytes give three and one: "M"
        // (77) yields indices 19 and 16, so "TQ==".
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encodeReceipt(std::string_view receiptText) {
    const std::size_t bound = BrotliEncoderMaxCompressedSize(receiptText.size());
    if (bound == 0 && !receiptText.empty()) throw std::runtime_error("Receipt too long to compress");
    // An empty text still needs room for the stream's end marker.
    std::vector<std::uint8_t> compressed(bound < 16 ? 16 : bound);
    // Holds the buffer's capacity going in and the number of bytes written coming out; only that
    // many are encoded below.
    std::size_t size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               receiptText.size(),
                               reinterpret_cast<const std::uint8_t*>(receiptText.data()), &size,
                               compressed.data()))
        throw std::runtime_error("Receipt compression failed");
    return base64Encode(
        std::string_view(reinterpret_cast<const char*>(compressed.data()), size));
}

}  // namespace cpc
