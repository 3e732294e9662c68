/*
 * Keeps one process-wide configuration directory and resolves a default path while none is set.
 */
#include "config/migration/ZarvelResources.hpp"

#include "framework/util/Paths.hpp"

#include <optional>

namespace config {

namespace {
std::optional<std::filesystem::path>& configDir() {
    // Built on first use, so the initialization order across source files does not matter.
    static std::optional<std::filesystem::path> directory;
    return directory;
}
}  // namespace

std::filesystem::path ZarvelResources::getConfigDir() {
    if (configDir()) return *configDir();
    return framework::Paths::resolve("/data/config");
}

void ZarvelResources::setConfigDir(std::filesystem::path directory) { configDir() = std::move(directory); }

}  // namespace config
