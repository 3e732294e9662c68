#pragma once
// Registers the router records of the power stack (module errors, grid-code changes) so that
// every process of the device can rebuild them (call once per registry, at start).

namespace framework {
class RecordRegistry;
}

namespace tarn {

void registerPowerStackRecords(framework::RecordRegistry& registry);

}  // namespace tarn
