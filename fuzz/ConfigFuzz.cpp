// The stored configuration file as the launcher finds it: migrated by the release's rules, then
// read by a process root. A migration that succeeds leaves nothing for a second run to do.

#include <cstdint>

#include "FuzzSupport.hpp"
#include "config/migration/Pravolt.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/logging/Logging.hpp"

// The store's and the rules' entries reach the migration's own log only, not the console.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  framework::initLogging({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto rules = config::Pravolt::ruleSet();
  const auto& folder = fuzz::scratchFolder();
  const auto file = folder / "chargebox.json";
  const auto log = folder / "Migration.log";
  fuzz::writeFile(file, data, size);
  const auto first = framework::runConfigMigration(file, rules, log);
  const framework::ConfigReadOnly config(framework::Role::CHARGEBOX, file);
  if (!first.fullyMigrated || !first.saved) return 0;
  const std::string migrated = fuzz::readFile(file);
  const auto second = framework::runConfigMigration(file, rules, log);
  FUZZ_CHECK(second.fullyMigrated && second.appliedRules.empty());
  FUZZ_CHECK(fuzz::readFile(file) == migrated);
  return 0;
}
