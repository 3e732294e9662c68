/*
 * Keeps a table from type name to RecordType address and uses it to turn a name and field map back
 * into a record. Writers take the mutex exclusively and readers share it.
 */
#include "framework/messaging/RecordRegistry.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace framework {

RecordRegistry& RecordRegistry::global() {
    static RecordRegistry registry;
    return registry;
}

void RecordRegistry::add(const RecordType& type) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = types_.emplace(type.name, &type);
    // emplace leaves an existing entry alone, so a repeated add of the same object passes and a
    // clash keeps the first type.
    if (!inserted && it->second != &type)
        throw std::logic_error("two record types are named '" + std::string(type.name) + "'");
}

const RecordType* RecordRegistry::find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : it->second;
}

std::vector<std::string> RecordRegistry::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    out.reserve(types_.size());
    for (const auto& [name, type] : types_) out.emplace_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

RecordRegistry::Rebuilt RecordRegistry::rebuild(std::string_view name,
                                                const nlohmann::ordered_json& fields) const {
    // find() drops its lock on return, so the record is built without holding it; entries are
    // never removed.
    const RecordType* type = find(name);
    if (!type)
        throw RecordError(RecordError::Kind::UnregisteredType, std::string(name), {},
                          "unregistered record type");
    return Rebuilt{type, type->fromFieldMap(fields)};
}

}  // namespace framework
