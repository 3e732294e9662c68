// The stored configuration file as the launcher finds it: migrated by the release's rules, then
// read by a process root. A migration that succeeds leaves nothing for a second run to do but
// clear the notice the first start told once; a third finds the file as the second left it.

#include <cstdint>
#include <string>
#include <vector>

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
  const auto settings = [&file]() {
    const framework::ConfigReadOnly view(framework::Role::CHARGEBOX, file);
    std::vector<std::string> leaves;
    leaves.push_back(view.version());
    for (const auto& item : view.getConfigItems()) leaves.push_back(item.path + '=' + item.value.dump());
    return leaves;
  };
  const auto before = settings();
  const auto second = framework::runConfigMigration(file, rules, log);
  FUZZ_CHECK(second.fullyMigrated && second.appliedRules.empty());
  FUZZ_CHECK(settings() == before);
  if (first.notice.empty()) {
    FUZZ_CHECK(fuzz::readFile(file) == migrated);
    return 0;
  }
  const std::string told = fuzz::readFile(file);
  const auto third = framework::runConfigMigration(file, rules, log);
  FUZZ_CHECK(third.fullyMigrated && third.appliedRules.empty() && third.notice == second.notice);
  FUZZ_CHECK(fuzz::readFile(file) == told);
  return 0;
}
