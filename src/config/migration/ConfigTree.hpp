#pragma once
// Operations on configuration trees for the move to the distributed layout.
//
// A configuration tree is a nested JSON object of sections; a flat configuration maps slash
// paths ("Plugs/Plug0/PowerUnits") to leaves, an empty section being a leaf of the flat form.
// Both keep insertion order, and every operation iterates and builds in that order. Only
// updateDeep and remapConfigKeys change a map they are given (the destination); nothing here
// touches files or logs.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

using Json = nlohmann::ordered_json;

// One row of a key map: an old path prefix and the prefix replacing it, or none (the paths
// under the old prefix are dropped).
struct KeyMapRow {
    std::string oldKey;
    std::optional<std::string> newKey;
};
using KeyMap = std::vector<KeyMapRow>;

// A section with entries meeting a leaf at the same path, or input of the wrong kind. The one
// value that could not be taken, when known, by its slash path (`key`) or as the node itself
// (`node`, in the tree a rule works on): the migration leaves that value out and goes on.
class ConfigTreeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    ConfigTreeError(const std::string& what, std::string key)
        : std::runtime_error(what), key_(std::move(key)) {}
    ConfigTreeError(const std::string& what, const Json* node) : std::runtime_error(what), node_(node) {}
    const std::string& key() const noexcept { return key_; }
    const Json* node() const noexcept { return node_; }

  private:
    std::string key_;
    const Json* node_ = nullptr;
};

class ConfigTree {
  public:
    // Plugs fed by an AC power unit; they use no power unit of the power stack.
    static constexpr std::array<std::string_view, 4> AC_PLUGS = {"Plug2", "Plug5", "Plug6", "Plug7"};

    // Tree -> flat configuration. Throws ConfigTreeError when configData is no object.
    static Json createFlatConfiguration(const Json& configData);
    // Flat configuration -> tree. A leaf followed later by a longer path below it fails; in the
    // opposite order the later leaf replaces the section.
    static Json createNestedKeysFromFlat(const Json& flatConfigData);
    // Merges source into destination in place: leaves of source win, sections merge key by key,
    // an empty source section leaves a destination leaf as it is. A source section with entries
    // meeting a destination leaf throws ConfigTreeError; what was merged before stays.
    static Json& updateDeep(Json& destination, const Json& source);
    // Replaces the text prefix keyPrefixToRename of every key that begins with it.
    static Json renameKeys(const Json& configData, std::string_view keyPrefixToRename, std::string_view newKeyPrefix);
    // The entries whose key begins with rootKey (plain text prefix).
    static Json getDataForRootPath(std::string_view rootKey, const Json& configData);
    // Sorted, distinct power-unit names that the configured non-AC plugs name in their
    // comma-separated "Plugs/<plug>/PowerUnits" entries. Throws ConfigTreeError for a plug list
    // that is not a list of texts or a power-unit entry that is not text.
    static std::vector<std::string> gatherConfiguredPowerUnits(const Json& flagConfigData);
    // Moves the entries of a flat configuration into newConfig row by row of keyMap. Returns the
    // paths that begin with no old key of the map and so were dropped (the paths that a row
    // without a new key drops are dropped on purpose and not listed).
    static std::vector<std::string> remapConfigKeys(const Json& previousConfig, Json& newConfig, const KeyMap& keyMap);
};

}  // namespace config
