#pragma once
// Where the configuration files lie. The migration engine points it at the directory of the
// stored configuration before the rules run.

#include <filesystem>

namespace config {

class ZarvelResources {
  public:
    // The configuration directory; until set, the system path "/data/config" under the Paths
    // root.
    static std::filesystem::path getConfigDir();
    static void setConfigDir(std::filesystem::path directory);
};

}  // namespace config
