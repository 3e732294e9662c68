/*
 * Holds a tree that is loaded once at construction and replaced as a whole by reload, while its
 * setters all end in refuse. Reads come unchanged from ConfigBase.
 */
#include "framework/config/ConfigReadOnly.hpp"

#include "framework/config/ConfigError.hpp"
#include "framework/config/detail/ConfigLogger.hpp"
#include "framework/logging/FmtLog.hpp"

#include <mutex>

namespace framework {

ConfigReadOnly::ConfigReadOnly(Role role, std::filesystem::path path,
                               std::shared_ptr<const ConfigSchema> schema)
    : ConfigBase(role, std::move(path), std::move(schema)) {
    loadInitial(false);
}

bool ConfigReadOnly::reload() {
    std::optional<Content> content;
    try {
        // Read and parsed before the lock is taken, so readers wait only for the swap, and a
        // failure leaves content_ untouched.
        content = readContent(path_);
    } catch (const std::exception& e) {
        logError(detail::configLogger(),
                 "Configuration file {} is unreadable, keeping the previous tree: {}",
                 path_.string(), e.what());
        return false;
    }
    std::unique_lock lock(mutex_);
    // Version, flag and notice change together with the tree, so each locked read sees either the
    // old file or the new one. loadState_ keeps describing the first load.
    content_ = content ? std::move(*content) : Content{};
    return true;
}

void ConfigReadOnly::refuse(std::string_view key) const {
    throw ConfigError("the " + std::string(roleName(role_)) + " configuration is read-only here; " +
                      std::string(detail::normalizedKey(key)) + " was not changed");
}

void ConfigReadOnly::setValue(std::string_view key, const Json&) {
    refuse(key);
}

void ConfigReadOnly::setValueHashed(std::string_view key, std::string_view) {
    refuse(key);
}

void ConfigReadOnly::setDefault(std::string_view key) {
    refuse(key);
}

}  // namespace framework
