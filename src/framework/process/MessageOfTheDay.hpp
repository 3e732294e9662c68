#pragma once
// The login banner ("/etc/motd", through Paths): the device's id, serial, type and software
// versions, so a service technician who logs in sees which charger this is.

namespace framework {

class ConfigBase;
struct Environment;

// Writes the banner (atomically) when its content changed; an error is logged, not thrown.
void updateMessageOfTheDay(const ConfigBase& config, const Environment& environment);

}  // namespace framework
