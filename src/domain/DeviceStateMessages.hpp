#pragma once
// Router records of the device's state that the web interface shows: the mobile modem, the
// internet connection, the location, the identity and versions of each process's device and the
// cabinet fans. Their owners publish them; receivers keep the latest of each kind.

#include "framework/util/OrderedMap.hpp"
#include "framework/messaging/Record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace domain {

// The modem's state; `state` names a member of the modem state enumeration.
struct ModemStatusMsg {
    std::string state = {};
    std::string operatorDetails = {};
    bool isRegistered = false;
    std::string iccid = {};
    std::string imsi = {};
    double signalStrengthRssi = 0.0;
    int signalStrengthBars = 0;
};
FW_RECORD(ModemStatusMsg, (),
          (state, operatorDetails, isRegistered, iccid, imsi, signalStrengthRssi,
           signalStrengthBars));

// The SIM identity the modem read last, also while it is not registered.
struct ModemCachedDataMsg {
    std::string iccid = {};
    std::string imsi = {};
};
FW_RECORD(ModemCachedDataMsg, (), (iccid, imsi));

// The internet connection: the interface that carries the default route and the device's
// addresses per interface (in the order the sender lists the interfaces).
struct InternetConnectionStatusMsg {
    std::string primaryInterface = {};
    framework::OrderedMap<std::string, std::vector<std::string>> addresses = {};
};
FW_RECORD(InternetConnectionStatusMsg, (), (primaryInterface, addresses));

// Where the device is; `source` says where the coordinates come from.
struct DeviceLocationUpdateMsg {
    static inline const std::string SOURCE_CONFIG = "config";
    static inline const std::string SOURCE_GPS = "gps";
    std::optional<double> latitude = std::nullopt;
    std::optional<double> longitude = std::nullopt;
    std::string source = {};
};
FW_RECORD(DeviceLocationUpdateMsg, (), (latitude, longitude, source));

// Identity and software versions of a process's device, sent once at its start.
struct DevicePropertiesMsg {
    std::string deviceType = {};
    std::string deviceID = {};
    std::string deviceSerial = {};
    std::string zarvelVersion = {};
    std::string pelkiVersion = {};
    std::string imageVersion = {};
    std::string rescueOSVersion = {};
};
FW_RECORD(DevicePropertiesMsg, (),
          (deviceType, deviceID, deviceSerial, zarvelVersion, pelkiVersion, imageVersion,
           rescueOSVersion));

// The names of the loggers running in the device's processes; each message replaces the list.
struct LoggerRunningInstances {
    std::vector<std::string> names = {};
};
FW_RECORD(LoggerRunningInstances, (), (names));

// Fan PWM values (percent) the cabinet peripherals wrote, in output order.
struct FanSpeedMsg {
    int s1 = 0;
    int s2 = 0;
    int s3 = 0;
};
FW_RECORD(FanSpeedMsg, (), (s1, s2, s3));

// Whether remote logging is on and its link's state ("disconnected" at start); the auxiliary
// process announces it once at start.
struct SyslogStatusMsg {
    bool enabled = false;
    std::string connectionStatus = {};
};
FW_RECORD(SyslogStatusMsg, (), (enabled, connectionStatus));

}  // namespace domain
