#include "framework/process/Environment.hpp"

#ifndef CHARGER_VERSION
#define CHARGER_VERSION "0.1.0"
#endif

namespace framework {

const char* SoftwareVersions::zarvelVersion() { return CHARGER_VERSION; }
const char* SoftwareVersions::pelkiVersion() { return CHARGER_VERSION; }
const char* SoftwareVersions::imageVersion() { return CHARGER_VERSION; }
const char* SoftwareVersions::uBootVersion() { return "unknown"; }
const char* SoftwareVersions::rescueOSVersion() { return "NOT_INSTALLED"; }

}  // namespace framework
