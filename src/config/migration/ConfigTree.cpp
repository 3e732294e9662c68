#include "config/migration/ConfigTree.hpp"

#include <algorithm>
#include <set>

namespace config {

namespace {

void requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        throw ConfigTreeError(std::string(what) + " is not a section but " + value.type_name());
    }
}

void flattenInto(const Json& section, const std::string& prefix, Json& result) {
    for (const auto& [key, node] : section.items()) {
        std::string path = prefix.empty() ? key : prefix + "/" + key;
        if (node.is_object() && !node.empty()) {
            flattenInto(node, path, result);
        } else {
            result[path] = node;
        }
    }
}

// updateDeep(destination[key] or a new section, value) for a section value.
void mergeSectionAt(Json& destination, const std::string& key, const Json& value) {
    auto it = destination.find(key);
    if (it == destination.end()) {
        Json fresh = Json::object();
        ConfigTree::updateDeep(fresh, value);
        destination[key] = std::move(fresh);
    } else {
        ConfigTree::updateDeep(*it, value);
    }
}

// Merges the single-entry tree built from the parts of one path into destination, exactly as
// updateDeep(destination, {parts[0]: {parts[1]: ... value}}) would.
void mergePath(Json& destination, const std::vector<std::string_view>& parts, std::size_t index, const Json& value) {
    if (!destination.is_object()) {
        throw ConfigTreeError("cannot merge a section into the leaf at '" + std::string(parts[index - 1]) + "'");
    }
    const std::string key(parts[index]);
    if (index + 1 == parts.size()) {
        if (value.is_object()) {
            mergeSectionAt(destination, key, value);
        } else {
            destination[key] = value;
        }
        return;
    }
    auto it = destination.find(key);
    if (it == destination.end()) {
        destination[key] = Json::object();
        it = destination.find(key);
    }
    mergePath(*it, parts, index + 1, value);
}

std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = path.find('/', start);
        if (pos == std::string_view::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace

Json ConfigTree::createFlatConfiguration(const Json& configData) {
    requireObject(configData, "the configuration");
    Json result = Json::object();
    flattenInto(configData, "", result);
    return result;
}

Json ConfigTree::createNestedKeysFromFlat(const Json& flatConfigData) {
    requireObject(flatConfigData, "the flat configuration");
    Json tree = Json::object();
    for (const auto& [key, value] : flatConfigData.items()) {
        const auto parts = splitPath(key);
        if (parts.size() == 1) {
            tree[key] = value;
            continue;
        }
        const std::string rootKey(parts[0]);
        auto it = tree.find(rootKey);
        if (it == tree.end()) {
            tree[rootKey] = Json::object();
            it = tree.find(rootKey);
        }
        if (!it->is_object()) {
            throw ConfigTreeError("the path '" + key + "' lies below the leaf '" + rootKey + "'");
        }
        mergePath(*it, parts, 1, value);
    }
    return tree;
}

Json& ConfigTree::updateDeep(Json& destination, const Json& source) {
    requireObject(source, "the merge source");
    if (source.empty()) return destination;
    if (!destination.is_object()) {
        throw ConfigTreeError("cannot merge a section with entries into a leaf");
    }
    for (const auto& [key, value] : source.items()) {
        if (value.is_object()) {
            mergeSectionAt(destination, key, value);
        } else {
            destination[key] = value;
        }
    }
    return destination;
}

Json ConfigTree::renameKeys(const Json& configData, std::string_view keyPrefixToRename, std::string_view newKeyPrefix) {
    requireObject(configData, "the flat configuration");
    Json result = Json::object();
    for (const auto& [key, data] : configData.items()) {
        if (std::string_view(key).starts_with(keyPrefixToRename)) {
            std::string renamed(newKeyPrefix);
            renamed.append(key, keyPrefixToRename.size());
            result[renamed] = data;
        } else {
            result[key] = data;
        }
    }
    return result;
}

Json ConfigTree::getDataForRootPath(std::string_view rootKey, const Json& configData) {
    requireObject(configData, "the flat configuration");
    Json result = Json::object();
    for (const auto& [key, data] : configData.items()) {
        if (std::string_view(key).starts_with(rootKey)) result[key] = data;
    }
    return result;
}

std::vector<std::string> ConfigTree::gatherConfiguredPowerUnits(const Json& flagConfigData) {
    requireObject(flagConfigData, "the flat configuration");
    std::set<std::string> units;
    const auto plugsIt = flagConfigData.find("Plugs/ConfiguredPlugs");
    if (plugsIt == flagConfigData.end() || plugsIt->is_null()) return {};
    if (!plugsIt->is_array()) {
        throw ConfigTreeError(std::string("Plugs/ConfiguredPlugs is not a list but ") + plugsIt->type_name());
    }
    for (const auto& plug : *plugsIt) {
        if (!plug.is_string()) {
            throw ConfigTreeError(std::string("Plugs/ConfiguredPlugs holds a ") + plug.type_name() + " instead of a plug name");
        }
        const auto& name = plug.get_ref<const std::string&>();
        if (std::find(AC_PLUGS.begin(), AC_PLUGS.end(), name) != AC_PLUGS.end()) continue;
        const std::string path = "Plugs/" + name + "/PowerUnits";
        std::string_view text;
        const auto unitsIt = flagConfigData.find(path);
        if (unitsIt != flagConfigData.end()) {
            if (!unitsIt->is_string()) {
                throw ConfigTreeError(path + " is not text but " + unitsIt->type_name(), path);
            }
            text = unitsIt->get_ref<const std::string&>();
        }
        std::size_t start = 0;
        while (true) {
            const auto pos = text.find(',', start);
            units.emplace(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
            if (pos == std::string_view::npos) break;
            start = pos + 1;
        }
    }
    return {units.begin(), units.end()};
}

std::vector<std::string> ConfigTree::remapConfigKeys(const Json& previousConfig, Json& newConfig, const KeyMap& keyMap) {
    requireObject(previousConfig, "the flat configuration");
    // Old keys of the rows not processed yet, and of every row without a new key.
    std::vector<std::string_view> remaining;
    remaining.reserve(keyMap.size());
    for (const auto& row : keyMap) remaining.push_back(row.oldKey);

    for (const auto& row : keyMap) {
        if (!row.newKey) continue;
        Json relevant = getDataForRootPath(row.oldKey, previousConfig);
        if (auto it = std::find(remaining.begin(), remaining.end(), std::string_view(row.oldKey)); it != remaining.end()) {
            remaining.erase(it);
        }
        Json kept = Json::object();
        for (auto& [path, value] : relevant.items()) {
            const std::string_view key = path;  // a lambda captures no structured binding here
            const bool claimedElsewhere =
                key != row.oldKey && std::any_of(remaining.begin(), remaining.end(), [&](std::string_view other) {
                    return key.starts_with(other);
                });
            if (!claimedElsewhere) kept[path] = std::move(value);
        }
        updateDeep(newConfig, createNestedKeysFromFlat(renameKeys(kept, row.oldKey, *row.newKey)));
    }

    std::vector<std::string> uncovered;
    for (const auto& [path, value] : previousConfig.items()) {
        const std::string_view key = path;
        const bool covered = std::any_of(keyMap.begin(), keyMap.end(), [key](const KeyMapRow& row) {
            return key.starts_with(row.oldKey);
        });
        if (!covered) uncovered.push_back(path);
    }
    return uncovered;
}

}  // namespace config
