#pragma once
// A mail frame as it travels: the length header and the JSON body, written with one gather
// write. Shared between the peers a broker forwards it to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace framework {
struct RecordType;
}

namespace framework::detail {

struct Frame {
    std::array<unsigned char, 4> header{};
    std::string body;

    std::size_t size() const { return header.size() + body.size(); }
};

std::uint32_t frameLength(const std::array<unsigned char, 4>& header);
std::array<unsigned char, 4> frameHeader(std::uint32_t length);
// The frame of `record` (of `type`) sent by process `from`: {"type", "fields", "from"}. Text
// that is not UTF-8 cannot travel as JSON: such bytes go out as U+FFFD.
std::shared_ptr<Frame> recordFrame(const RecordType& type, const void* record, const std::string& from);

}  // namespace framework::detail
