#pragma once
// The process environment record: the process's loop and task manager and the facts about the
// device that components read. Built by the process runtime, handed to the process root.

#include <string>

namespace framework {

class ConfigBase;
class Loop;
class Router;
class TaskManager;
class StatisticsSerializer;

// Version texts of the software; the build stamps them.
struct SoftwareVersions {
    static const char* zarvelVersion();
    static const char* pelkiVersion();
    static const char* imageVersion();
    static const char* uBootVersion();
    static const char* rescueOSVersion();
};

struct Environment {
    Loop* reactor = nullptr;
    TaskManager* taskManager = nullptr;
    // The process's router; components built without an environment take it as an argument.
    Router* router = nullptr;
    std::string macAddress;
    std::string deviceSerial;
    bool secureBoot = false;
    StatisticsSerializer* statistics = nullptr;
    bool bOCPPEnabled = false;
    std::string authMaster;
    std::string manufacturer = "Zarvel";
    std::string zarvelVersion = SoftwareVersions::zarvelVersion();
    std::string pelkiVersion = SoftwareVersions::pelkiVersion();
    std::string imageVersion = SoftwareVersions::imageVersion();
    std::string uBootVersion = SoftwareVersions::uBootVersion();
    std::string rescueOSVersion = SoftwareVersions::rescueOSVersion();

    // The device id is derived from the serial: "ZV" followed by the serial.
    std::string deviceID() const { return deviceSerial.empty() ? std::string() : "ZV" + deviceSerial; }
};

// The device serial number held in the configuration ("Device/Serial") as text: a stored text
// as it is, a whole number in decimal digits; empty when none is stored.
std::string extractSerialFrom(const ConfigBase& config);

}  // namespace framework
