#pragma once
// The record types that may be rebuilt from a {type name, field map} pair received from outside
// the process (the mail office's socket link, the control-hub link). A type name that is not
// registered is refused: nothing is built from a name nobody declared.
//
// The program-wide table is RecordRegistry::global(); it is type metadata, not per-process state,
// so it is the one global of the messaging library. The library that owns record types offers a
// function that registers them, called once at start (by the launcher before it forks, or by each
// process root):
//
//   void registerPlugRecords(framework::RecordRegistry& registry) {
//       registry.add<PlugValuesMessage, PlugStateChangedMessage, PlugAction>();
//   }
//
// Router::registerHandler<T> registers T in its mail office's registry as well: a process can
// always rebuild what it handles. Every record crosses to every process of the device, so each
// process registers all record types that travel the device, also those it does not handle;
// an unregistered type is refused and logged (once per type name). Thread-safe.

#include "framework/messaging/Record.hpp"

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace framework {

class RecordRegistry {
  public:
    RecordRegistry() = default;
    RecordRegistry(const RecordRegistry&) = delete;
    RecordRegistry& operator=(const RecordRegistry&) = delete;

    static RecordRegistry& global();

    template <IsRecord... T>
    void add() {
        (add(recordType<T>()), ...);
    }
    // Registering a type again is harmless; another type under a registered name is a
    // std::logic_error.
    void add(const RecordType& type);

    // Null when the name is not registered.
    const RecordType* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::vector<std::string> names() const;

    struct Rebuilt {
        const RecordType* type = nullptr;
        std::shared_ptr<void> record;
    };
    // Builds the record a wire message names. RecordError (kind UnregisteredType) for a name
    // that is not registered, RecordError for a field map that does not fit the type.
    Rebuilt rebuild(std::string_view name, const nlohmann::ordered_json& fields) const;

  private:
    mutable std::shared_mutex mutex_;
    // Keys view the names held by the RecordType objects (static storage).
    std::unordered_map<std::string_view, const RecordType*> types_;
};

}  // namespace framework
