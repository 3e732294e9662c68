/*
 * Adds the module error and grid-code message types to the given registry in one call and keeps no
 * state itself.
 */
#include "tarn/velkar/VelkarRecords.hpp"

#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "tarn/velkar/GridCodeSupervision.hpp"

namespace tarn {

void registerPowerStackRecords(framework::RecordRegistry& registry) {
    registry.add<domain::PowerModuleErrorMsg, GridCodeMsg>();
}

}  // namespace tarn
