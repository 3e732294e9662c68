#pragma once
// Process environment settings that the system reads by name. Read at each call (cheap, and
// tests can change them).

#include <string>

namespace framework {

class EnvironmentVariables {
  public:
    // The work directory as text without a trailing separator, meant to be prefixed to system
    // paths: getZarvelWorkDir() + "/data/openRequests.json". From ZARVEL_WORK_DIR when set and
    // not empty, else the Paths root; a root of "/" gives "" so the result above stays
    // "/data/openRequests.json".
    static std::string getZarvelWorkDir();

    // True only on a production target: CHARGER_PRODUCTIVE is exactly "1" and the Paths root is
    // "/" (dev mode, with its ./devroot, is never productive whatever the variable says, so a
    // developer machine cannot take production-only actions by accident).
    static bool isEnvironmentProductive();
};

}  // namespace framework
