/*
 * Composes the whole banner in memory before touching the file, so the old and new texts can be
 * compared in one step.
 */
#include "framework/process/MessageOfTheDay.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/Paths.hpp"

namespace framework {

void updateMessageOfTheDay(const ConfigBase& config, const Environment& environment) {
    const std::string type = config.getString("Device/Type");
    // deviceID() is empty exactly when the serial is: serial 1042 gives "Charger ZV1042", no
    // serial gives "Charger (no serial)" and a blank Serial value below.
    std::string text = "Charger " + (environment.deviceID().empty() ? std::string("(no serial)") : environment.deviceID()) +
                       "\n";
    text += "Serial:      " + environment.deviceSerial + "\n";
    text += "Device type: " + (type.empty() ? std::string("(not configured)") : type) + "\n";
    text += "Software:    " + environment.zarvelVersion + " (image " + environment.imageVersion + ", module firmware " +
            environment.pelkiVersion + ")\n";
    text += "Rescue OS:   " + environment.rescueOSVersion + "\n";
    try {
        const auto path = Paths::resolve("/etc/motd");
        if (readFile(path) == text) return;
        Paths::createParentDirectories(path);
        writeFileAtomic(path, text);
    } catch (const std::exception& e) {
        // Resolving, reading and writing share this handler, so a std::exception from one of them
        // costs only the banner and the caller carries on.
        getLogger("Process")->error("Cannot update the message of the day: %s", e.what());
    }
}

}  // namespace framework
