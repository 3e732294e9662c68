#pragma once
// Read-only table from names to record classes, in declaration order.

#include "ocpp/ocpp16/model/RecordClass.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace ocpp {

class RecordClassTable {
  public:
    struct Row {
        std::string_view key;
        const RecordClass* recordClass;
    };

    constexpr explicit RecordClassTable(std::span<const Row> rows) noexcept : rows_(rows) {}

    // The class under `key`; null when the table has no such key.
    const RecordClass* find(std::string_view key) const noexcept {
        for (const Row& row : rows_) {
            if (row.key == key) return row.recordClass;
        }
        return nullptr;
    }
    // The class under the key `name` followed by `suffix` ("Reset", "Request"), without the
    // key made.
    const RecordClass* find(std::string_view name, std::string_view suffix) const noexcept {
        for (const Row& row : rows_) {
            if (row.key.size() == name.size() + suffix.size() && row.key.starts_with(name) &&
                row.key.ends_with(suffix))
                return row.recordClass;
        }
        return nullptr;
    }
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    std::span<const Row> rows() const noexcept { return rows_; }
    std::size_t size() const noexcept { return rows_.size(); }

  private:
    std::span<const Row> rows_;
};

}  // namespace ocpp
