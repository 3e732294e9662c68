#pragma once
// One immutable copy of a request id, shared by whoever keeps it: the request itself, the request
// queue's index, its stored-id entries and the outcome link of the request (a uuid4 id is 36
// characters: each std::string copy of it would be a heap block of its own). Copies share the
// block; the last one frees it. Single-threaded, as the queue. Reads as a std::string_view.
// The block is a 4-byte header and the text: ids of up to 65,535 bytes.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ocpp {

class SharedId {
  public:
    SharedId() noexcept = default;
    static constexpr std::size_t kMaxSize = UINT16_MAX;

    // std::length_error for a text longer than kMaxSize.
    SharedId(std::string_view text) {  // NOLINT: implicit on purpose
        if (text.size() > kMaxSize) throw std::length_error("id longer than 65535 bytes");
        block_ = makeBlock(text);
    }
    SharedId(const std::string& text) : SharedId(std::string_view(text)) {}  // NOLINT
    SharedId(const char* text) : SharedId(std::string_view(text)) {}         // NOLINT
    // A block whose count is at its top is not shared further: the copy gets a block of its
    // own (running out of memory there ends the program, as in any copy that cannot throw).
    SharedId(const SharedId& other) noexcept : block_(other.block_) {
        if (block_ == nullptr) return;
        if (block_->count == UINT16_MAX) {
            block_ = makeBlock(other.view());
        } else {
            ++block_->count;
        }
    }
    SharedId(SharedId&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedId& operator=(SharedId&& other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    SharedId& operator=(const SharedId& other) noexcept {
        SharedId copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    ~SharedId() {
        if (block_ != nullptr && --block_->count == 0) ::operator delete(block_);
    }

    std::string_view view() const noexcept {
        if (block_ == nullptr) return {};
        return {reinterpret_cast<const char*>(block_ + 1), block_->size};
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
    operator std::string() const { return std::string(view()); }  // NOLINT: implicit on purpose
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return view().empty(); }

    // By text, with another id or any text.
    friend bool operator==(const SharedId& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedId& id) {
        return out << id.view();
    }

    // Hash and equality for containers keyed by a SharedId and searched with any text.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

  private:
    struct Block {
        std::uint16_t count;
        std::uint16_t size;
    };
    static_assert(sizeof(Block) == 4);
    static Block* makeBlock(std::string_view text) {
        void* room = ::operator new(sizeof(Block) + text.size());
        Block* block = ::new (room) Block{1, static_cast<std::uint16_t>(text.size())};
        if (!text.empty()) std::memcpy(block + 1, text.data(), text.size());
        return block;
    }
    Block* block_ = nullptr;
};

}  // namespace ocpp

template <>
struct fmt::formatter<ocpp::SharedId> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const ocpp::SharedId& id, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(id.view(), ctx);
    }
};
