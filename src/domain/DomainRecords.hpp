#pragma once
// Registers the charging-domain router records so that every process can rebuild them when they
// arrive from another process (call once per registry, at start).

namespace framework {
class RecordRegistry;
}

namespace domain {

void registerDomainRecords(framework::RecordRegistry& registry);

}  // namespace domain
