#pragma once
// One classic CAN frame: identifier (11 or 29 bits, without flag bits) and up to 8 data bytes.
// A value type without heap storage, cheap to copy on the receive path.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>

namespace hal {

inline constexpr std::uint32_t CAN_STANDARD_ID_MAX = 0x7FF;
inline constexpr std::uint32_t CAN_EXTENDED_ID_MAX = 0x1FFFFFFF;
inline constexpr std::size_t CAN_MAX_DATA = 8;

// Up to 8 payload bytes.
class CanData {
public:
    CanData() = default;
    CanData(std::initializer_list<std::uint8_t> bytes) { assign(std::span(bytes.begin(), bytes.size())); }
    explicit CanData(std::span<const std::uint8_t> bytes) { assign(bytes); }

    // Throws std::length_error for more than 8 bytes.
    void assign(std::span<const std::uint8_t> bytes) {
        if (bytes.size() > CAN_MAX_DATA) throw std::length_error("a CAN frame carries at most 8 bytes");
        bytes_ = {};
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
        size_ = static_cast<std::uint8_t>(bytes.size());
    }
    // Sets the length; new bytes are zero. Throws std::length_error above 8.
    void resize(std::size_t size) {
        if (size > CAN_MAX_DATA) throw std::length_error("a CAN frame carries at most 8 bytes");
        for (std::size_t i = size; i < CAN_MAX_DATA; ++i) bytes_[i] = 0;
        size_ = static_cast<std::uint8_t>(size);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    const std::uint8_t* begin() const { return bytes_.data(); }
    const std::uint8_t* end() const { return bytes_.data() + size_; }

    friend bool operator==(const CanData& a, const CanData& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::array<std::uint8_t, CAN_MAX_DATA> bytes_{};
    std::uint8_t size_ = 0;
};

struct CANFrameData {
    std::uint32_t canId = 0;
    CanData data = {};
    // 29-bit identifier.
    bool extended = false;

    friend bool operator==(const CANFrameData&, const CANFrameData&) = default;
};

// One key per identifier for maps: the extended flag kept beside the 29 bits.
inline constexpr std::uint32_t frameKey(std::uint32_t canId, bool extended) {
    return (canId & CAN_EXTENDED_ID_MAX) | (extended ? 0x80000000u : 0u);
}
inline constexpr std::uint32_t frameKey(const CANFrameData& frame) {
    return frameKey(frame.canId, frame.extended);
}

}  // namespace hal
