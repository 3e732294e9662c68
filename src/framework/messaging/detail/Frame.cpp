/*
 * Turns a record into the bytes that travel over the broker socket: a four-byte length, high byte
 * first, then a JSON body. frameHeader and frameLength are inverses and must keep the same byte
 * order.
 */
#include "framework/messaging/detail/Frame.hpp"

#include "framework/messaging/RecordType.hpp"

namespace framework::detail {

std::uint32_t frameLength(const std::array<unsigned char, 4>& h) {
    return (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
           std::uint32_t{h[3]};
}

// A length of 300 gives {0, 0, 1, 44}, since 1 * 256 + 44 = 300.
std::array<unsigned char, 4> frameHeader(std::uint32_t length) {
    return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

std::shared_ptr<Frame> recordFrame(const RecordType& type, const void* record, const std::string& from) {
    nlohmann::ordered_json frame = nlohmann::ordered_json::object();
    frame["type"] = type.name;
    frame["fields"] = type.toFieldMap(record);
    frame["from"] = from;
    auto out = std::make_shared<Frame>();
    out->body = frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The length counts the body alone, without the four header bytes.
    out->header = frameHeader(static_cast<std::uint32_t>(out->body.size()));
    return out;
}

}  // namespace framework::detail
