#include "config/migration/Pravolt.hpp"

#include "config/migration/PravoltSupport.hpp"
#include "config/migration/ZarvelResources.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace config {

namespace {

std::shared_ptr<framework::LoggerLike>& moduleLogger() {
    static std::shared_ptr<framework::LoggerLike> logger = framework::getLogger(Pravolt::MIGRATION_LOG_NAME);
    return logger;
}

constexpr std::string_view kHidden = "********";

std::vector<std::string> words(std::string_view key) {
    std::vector<std::string> result;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) result.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (!std::isalnum(c)) {
            flush();
            continue;
        }
        if (std::isupper(c) && !current.empty()) {
            const auto previous = static_cast<unsigned char>(key[i - 1]);
            const bool nextIsLower = i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1]));
            // "authKey" -> auth|Key, "APIKey" -> API|Key
            if (std::islower(previous) || std::isdigit(previous) || (std::isupper(previous) && nextIsLower)) flush();
        }
        current.push_back(static_cast<char>(std::tolower(c)));
    }
    flush();
    return result;
}

Json hideSecrets(const Json& value) {
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto& [key, entry] : value.items()) {
            copy[key] = Pravolt::namesSecret(key) ? Json(kHidden) : hideSecrets(entry);
        }
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& entry : value) copy.push_back(hideSecrets(entry));
        return copy;
    }
    return value;
}

using KeyPath = std::vector<std::string>;

KeyPath splitPath(std::string_view path) {
    KeyPath parts;
    for (;;) {
        const auto slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        path.remove_prefix(slash + 1);
    }
}

// The keys leading through sections from `tree` to `node`; false when it is not one of them.
bool findPath(const Json& tree, const Json* node, KeyPath& path) {
    if (!tree.is_object()) return false;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        path.push_back(it.key());
        if (&*it == node || findPath(*it, node, path)) return true;
        path.pop_back();
    }
    return false;
}

std::string joinedPath(const KeyPath& path) {
    std::string out;
    for (const auto& part : path) out += (out.empty() ? "" : "/") + part;
    return out;
}

// Removes the value at a path of keys; false when there is none.
bool eraseValue(Json& tree, const KeyPath& path) {
    Json* parent = &tree;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!parent->is_object()) return false;
        const auto it = parent->find(path[i]);
        if (it == parent->end()) return false;
        if (i + 1 == path.size()) {
            parent->erase(it);
            return true;
        }
        parent = &*it;
    }
    return false;
}

}  // namespace

namespace pravolt {

void logInfo(std::string_view text) {
    if (const auto& logger = Pravolt::logger()) logger->info(text);
}
void logWarning(std::string_view text) {
    if (const auto& logger = Pravolt::logger()) logger->warning(text);
}
void logError(std::string_view text) {
    if (const auto& logger = Pravolt::logger()) logger->error(text);
}

bool missingOrEmpty(const Json& section, std::string_view key) {
    if (!section.is_object())
        throw ConfigTreeError("cannot read '" + std::string(key) + "' from a " + section.type_name(), &section);
    const auto it = section.find(key);
    return it == section.end() || isMissingOrEmpty(*it);
}

bool isMissingOrEmpty(const Json& value) { return value.is_null() || (value.is_object() && value.empty()); }

const Json& get(const Json& section, std::string_view key) {
    static const Json null;
    if (!section.is_object())
        throw ConfigTreeError("cannot read '" + std::string(key) + "' from a " + section.type_name(), &section);
    const auto it = section.find(key);
    return it == section.end() ? null : *it;
}

Json& section(Json& parent, std::string_view key) {
    if (!parent.is_object())
        throw ConfigTreeError("cannot read '" + std::string(key) + "' from a " + parent.type_name(), &parent);
    auto it = parent.find(key);
    if (it == parent.end()) throw ConfigTreeError("'" + std::string(key) + "' is missing");
    if (!it->is_object())
        throw ConfigTreeError("'" + std::string(key) + "' is not a section but " + it->type_name(), &*it);
    return *it;
}

const Json& sectionOrEmpty(const Json& parent, std::string_view key) {
    static const Json empty = Json::object();
    const Json& value = get(parent, key);
    if (value.is_null() && !parent.contains(key)) return empty;
    if (!value.is_object())
        throw ConfigTreeError("'" + std::string(key) + "' is not a section but " + value.type_name(), &value);
    return value;
}

namespace {
// Numeric value of a number or boolean (true 1, false 0), for comparing.
bool numericValue(const Json& value, long double& out) {
    if (value.is_boolean()) {
        out = value.get<bool>() ? 1 : 0;
        return true;
    }
    if (value.is_number_integer() && value.is_number_unsigned()) {
        out = static_cast<long double>(value.get<std::uint64_t>());
        return true;
    }
    if (value.is_number_integer()) {
        out = static_cast<long double>(value.get<std::int64_t>());
        return true;
    }
    if (value.is_number_float()) {
        out = static_cast<long double>(value.get<double>());
        return true;
    }
    return false;
}
}  // namespace

bool valuesEqual(const Json& a, const Json& b) {
    long double x = 0;
    long double y = 0;
    if (numericValue(a, x) && numericValue(b, y)) return x == y;
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !valuesEqual(value, *it)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!valuesEqual(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

bool valueHolds(const Json& container, std::string_view needle) {
    if (container.is_string()) return container.get_ref<const std::string&>().find(needle) != std::string::npos;
    if (container.is_array()) {
        return std::any_of(container.begin(), container.end(),
                           [needle](const Json& item) { return item.is_string() && item.get_ref<const std::string&>() == needle; });
    }
    if (container.is_object()) return container.contains(needle);
    throw ConfigTreeError(std::string("cannot look for '") + std::string(needle) + "' in a " + container.type_name(),
                          &container);
}

void setValueShowing(Json& objDict, std::string_view key, Json value, const Json& shown) {
    if (!objDict.is_object()) {
        throw ConfigTreeError("cannot set '" + std::string(key) + "' in a " + objDict.type_name());
    }
    std::string line(key);
    line += " set to ";
    line += Pravolt::namesSecret(key) ? std::string(kHidden) : Pravolt::logText(shown);
    objDict[std::string(key)] = std::move(value);
    logInfo(line);
}

Json& requireSectionForWrite(Json& value, std::string_view what) {
    if (!value.is_object())
        throw ConfigTreeError("'" + std::string(what) + "' is not a section but " + value.type_name(), &value);
    return value;
}

const Json& requireSection(const Json& value, std::string_view what) {
    if (!value.is_object())
        throw ConfigTreeError("'" + std::string(what) + "' is not a section but " + value.type_name(), &value);
    return value;
}

}  // namespace pravolt

void Pravolt::setLogger(std::shared_ptr<framework::LoggerLike> logger) { moduleLogger() = std::move(logger); }

const std::shared_ptr<framework::LoggerLike>& Pravolt::logger() { return moduleLogger(); }

Json& Pravolt::WrappedRule::operator()(Json& tree) const {
    if (tree.is_null() || (tree.is_object() && tree.empty())) {
        pravolt::logInfo(std::string(name_) + ": Config empty nothing to be done");
        return tree;
    }
    pravolt::logInfo("Call config mutator " + std::string(name_));
    // A value the rule cannot take is left out and the rule runs again on the tree as it was
    // before; each pass leaves out one more value, so the passes end.
    for (;;) {
        Json before = tree;
        try {
            rule_(tree);
            return tree;
        } catch (const ConfigTreeError& e) {
            KeyPath path;
            if (!e.key().empty())
                path = splitPath(e.key());
            else if (e.node() == nullptr || !findPath(tree, e.node(), path))
                throw;
            tree = std::move(before);
            if (path.empty() || !eraseValue(tree, path)) throw;
            pravolt::logWarning(joinedPath(path) + " cannot be migrated and is left out: " + e.what());
        }
    }
}

bool Pravolt::namesSecret(std::string_view key) {
    const auto parts = words(key);
    if (parts.empty()) return false;
    for (const auto& word : parts) {
        if (word.find("password") != std::string::npos || word.find("passwd") != std::string::npos ||
            word.find("secret") != std::string::npos || word.find("passphrase") != std::string::npos) {
            return true;
        }
    }
    const auto& last = parts.back();
    return last == "key" || last == "pwd" || last == "psk";
}

std::string Pravolt::logText(const Json& value) { return framework::valueText(hideSecrets(value)); }

void Pravolt::setValue(Json& objDict, std::string_view key, Json value) {
    if (!objDict.is_object()) {
        throw ConfigTreeError("cannot set '" + std::string(key) + "' in a " + objDict.type_name());
    }
    std::string line(key);
    line += " set to ";
    line += namesSecret(key) ? std::string(kHidden) : logText(value);
    objDict[std::string(key)] = std::move(value);
    pravolt::logInfo(line);
}

void Pravolt::setValueIfNotSet(Json& objDict, std::string_view key, Json value) {
    if (!objDict.is_object()) {
        throw ConfigTreeError("cannot set '" + std::string(key) + "' in a " + objDict.type_name());
    }
    if (objDict.contains(key)) return;
    setValue(objDict, key, std::move(value));
}

const std::vector<Pravolt::VersionedRule>& Pravolt::rules() {
    // Configuration versions: the controller-board rule is bound to 1.0.9, its patch to 1.1.0
    // and the move to the distributed layout to 2.0.0; every other rule takes the next version
    // after the rule before it.
    static const std::vector<VersionedRule> list = {
        {configMutator("migratePricingFrom3_6To3_7", pravolt::rules::pricingFrom3_6To3_7), "1.0.0"},
        {configMutator("migratePricingFrom3_7To3_8", pravolt::rules::pricingFrom3_7To3_8), "1.0.1"},
        {configMutator("migrateGPRSFrom3_8To4_0", pravolt::rules::gprsFrom3_8To4_0), "1.0.2"},
        {configMutator("migrateNetworkFrom3_8To4_0alpha", pravolt::rules::networkFrom3_8To4_0alpha), "1.0.3"},
        {configMutator("migrateNetworkTo4_0_0", pravolt::rules::networkTo4_0_0), "1.0.4"},
        {configMutator("migrateModusTo4_0_0", pravolt::rules::modusTo4_0_0), "1.0.5"},
        {configMutator("migrateServicesTo4_0", pravolt::rules::servicesTo4_0), "1.0.6"},
        {configMutator("migrateDiodeControlTo4_0_0", pravolt::rules::diodeControlTo4_0_0), "1.0.7"},
        {configMutator("migrateDiodeControlTo4_0_0InPowerSink", pravolt::rules::diodeControlTo4_0_0InPowerSink), "1.0.8"},
        {configMutator("migrateControllerBoardTo4_1_0", pravolt::rules::controllerBoardTo4_1_0), "1.0.9"},
        {configMutator("migrateControllerBoardPatchTo4_1_0", pravolt::rules::controllerBoardPatchTo4_1_0), "1.1.0"},
        {configMutator("migrateBaseHatOutputTo4_1_0", pravolt::rules::baseHatOutputTo4_1_0), "1.1.1"},
        {configMutator("migrateBaseHatInputTo4_1_0", pravolt::rules::baseHatInputTo4_1_0), "1.1.2"},
        {configMutator("migrateDiodeControlTo4_1_0", pravolt::rules::diodeControlTo4_1_0), "1.1.3"},
        {configMutator("migrateDiodeControlTo4_1_0_Wenlow", pravolt::rules::diodeControlTo4_1_0_Wenlow), "1.1.4"},
        {configMutator("migrateGfdModeTo4_1_0", pravolt::rules::gfdModeTo4_1_0), "1.1.5"},
        {configMutator("migrateModemTechnologyTo4_X", pravolt::rules::modemTechnologyTo4_X), "1.1.6"},
        {configMutator("migratePlug0ImdDisableTo4_x", pravolt::rules::plug0ImdDisableTo4_x), "1.1.7"},
        {configMutator("migratePlugMeterAddressTo4_X", pravolt::rules::plugMeterAddressTo4_X), "1.1.8"},
        {configMutator("migratePaymentTerminalConfigTo4_4", pravolt::rules::paymentTerminalConfigTo4_4), "1.1.9"},
        {configMutator("migrateOstmireMetersType", pravolt::rules::ostmireMetersType), "1.1.10"},
        {configMutator("migrateMaxStackLevel", pravolt::rules::maxStackLevel), "1.1.11"},
        {configMutator("migrateDM6DeviceType", pravolt::rules::dm6DeviceType), "1.1.12"},
        {configMutator("migrateChademoProtocolNo_4_5_x", pravolt::rules::chademoProtocolNo_4_5_x), "1.1.13"},
        {configMutator("migrateToTarn_4_5_x", pravolt::rules::toTarn_4_5_x), "2.0.0"},
        {configMutator("migrateMarrickPU_4_5_x", pravolt::rules::marrickPU_4_5_x), "2.0.1"},
        {configMutator("migrateOcppKeyInterpretation_4_5_x", pravolt::rules::ocppKeyInterpretation_4_5_x), "2.0.2"},
    };
    return list;
}

namespace {

framework::MigrationRuleSet toRuleSet(const std::vector<Pravolt::VersionedRule>& rules) {
    framework::MigrationRuleSet set;
    for (const auto& entry : rules) {
        set.rules.push_back({.name = std::string(entry.rule.name()),
                             .version = std::string(entry.version),
                             .apply = [rule = entry.rule](Json& tree) { rule(tree); }});
    }
    set.setLogger = [](std::shared_ptr<framework::LoggerLike> logger) { Pravolt::setLogger(std::move(logger)); };
    set.prepare = [](const std::filesystem::path& configPath) {
        ZarvelResources::setConfigDir(configPath.parent_path());
    };
    return set;
}

}  // namespace

framework::MigrationRuleSet Pravolt::ruleSet() { return toRuleSet(rules()); }

framework::MigrationRuleSet Pravolt::meterRuleSet() {
    std::vector<VersionedRule> meterRules;
    for (const auto& entry : rules()) {
        if (entry.rule.name() == "migrateOstmireMetersType") meterRules.push_back(entry);
    }
    return toRuleSet(meterRules);
}

#define CONFIG_PRAVOLT_WRAPPED(name, impl) \
    Json& Pravolt::name(Json& previousConfig) { return configMutator(#name, pravolt::rules::impl)(previousConfig); }

CONFIG_PRAVOLT_WRAPPED(migratePricingFrom3_6To3_7, pricingFrom3_6To3_7)
CONFIG_PRAVOLT_WRAPPED(migratePricingFrom3_7To3_8, pricingFrom3_7To3_8)
CONFIG_PRAVOLT_WRAPPED(migrateGPRSFrom3_8To4_0, gprsFrom3_8To4_0)
CONFIG_PRAVOLT_WRAPPED(migrateNetworkFrom3_8To4_0alpha, networkFrom3_8To4_0alpha)
CONFIG_PRAVOLT_WRAPPED(migrateNetworkTo4_0_0, networkTo4_0_0)
CONFIG_PRAVOLT_WRAPPED(migrateModusTo4_0_0, modusTo4_0_0)
CONFIG_PRAVOLT_WRAPPED(migrateServicesTo4_0, servicesTo4_0)
CONFIG_PRAVOLT_WRAPPED(migrateDiodeControlTo4_0_0, diodeControlTo4_0_0)
CONFIG_PRAVOLT_WRAPPED(migrateDiodeControlTo4_0_0InPowerSink, diodeControlTo4_0_0InPowerSink)
CONFIG_PRAVOLT_WRAPPED(migrateControllerBoardTo4_1_0, controllerBoardTo4_1_0)
CONFIG_PRAVOLT_WRAPPED(migrateControllerBoardPatchTo4_1_0, controllerBoardPatchTo4_1_0)
CONFIG_PRAVOLT_WRAPPED(migrateBaseHatOutputTo4_1_0, baseHatOutputTo4_1_0)
CONFIG_PRAVOLT_WRAPPED(migrateBaseHatInputTo4_1_0, baseHatInputTo4_1_0)
CONFIG_PRAVOLT_WRAPPED(migrateDiodeControlTo4_1_0, diodeControlTo4_1_0)
CONFIG_PRAVOLT_WRAPPED(migrateDiodeControlTo4_1_0_Wenlow, diodeControlTo4_1_0_Wenlow)
CONFIG_PRAVOLT_WRAPPED(migrateGfdModeTo4_1_0, gfdModeTo4_1_0)
CONFIG_PRAVOLT_WRAPPED(migrateModemTechnologyTo4_X, modemTechnologyTo4_X)
CONFIG_PRAVOLT_WRAPPED(migratePlug0ImdDisableTo4_x, plug0ImdDisableTo4_x)
CONFIG_PRAVOLT_WRAPPED(migratePlugMeterAddressTo4_X, plugMeterAddressTo4_X)
CONFIG_PRAVOLT_WRAPPED(migratePaymentTerminalConfigTo4_4, paymentTerminalConfigTo4_4)
CONFIG_PRAVOLT_WRAPPED(migrateOstmireMetersType, ostmireMetersType)
CONFIG_PRAVOLT_WRAPPED(migrateMaxStackLevel, maxStackLevel)
CONFIG_PRAVOLT_WRAPPED(migrateDM6DeviceType, dm6DeviceType)
CONFIG_PRAVOLT_WRAPPED(migrateChademoProtocolNo_4_5_x, chademoProtocolNo_4_5_x)
CONFIG_PRAVOLT_WRAPPED(migrateToTarn_4_5_x, toTarn_4_5_x)
CONFIG_PRAVOLT_WRAPPED(migrateMarrickPU_4_5_x, marrickPU_4_5_x)
CONFIG_PRAVOLT_WRAPPED(migrateOcppKeyInterpretation_4_5_x, ocppKeyInterpretation_4_5_x)

#undef CONFIG_PRAVOLT_WRAPPED

}  // namespace config
