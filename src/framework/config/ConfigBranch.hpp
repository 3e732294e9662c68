#pragma once
// The attributes of one configuration entry, as getConfigItems hands them out. Refers to the
// store's schema: valid as long as the store that produced it.

#include <nlohmann/json.hpp>

#include <string_view>

namespace framework {

class ConfigBranch {
  public:
    ConfigBranch() = default;
    explicit ConfigBranch(const nlohmann::ordered_json* attributes) : attributes_(attributes) {}

    // The attribute `name` (see ConfigAttributes), or nullptr when the entry has none.
    const nlohmann::ordered_json* get(std::string_view name) const {
        if (attributes_ == nullptr || !attributes_->is_object()) return nullptr;
        auto it = attributes_->find(name);
        return it == attributes_->end() ? nullptr : &*it;
    }
    // True when get(name) is a text equal to `word` (permission checks).
    bool is(std::string_view name, std::string_view word) const {
        const auto* v = get(name);
        return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == word;
    }

  private:
    const nlohmann::ordered_json* attributes_ = nullptr;
};

}  // namespace framework
