#pragma once
// A mail frame as it travels: the length header and the JSON body, written with one gather
// write. Shared between the peers a broker forwards it to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace framework::detail {

struct Frame {
    std::array<unsigned char, 4> header{};
    std::string body;

    std::size_t size() const { return header.size() + body.size(); }
};

std::uint32_t frameLength(const std::array<unsigned char, 4>& header);
std::array<unsigned char, 4> frameHeader(std::uint32_t length);

}  // namespace framework::detail
