#pragma once
// The hardware initializer: runs once at power-up in the launcher, synchronously, before any
// process exists, and fills the system description record (Belcove).
//
// What it can do here: take the board, the plugs (CAN id, modem interface) and the energy
// meters from a hardware description (data/dev/hardware.json in dev mode); probe the I2C device
// kinds on the controller board's bus (the simulated board's in dev mode) and read the board's
// MAC address from its EEPROM when it answers; read the real eth0 MAC address (sysfs), the
// system-on-module facts (/proc) and each modem interface's state; and pre-create the four
// vehicle-link sockets of every CCS plug whose modem interface is up (each with up to
// `socketTries` tries). Board detection, the plug controllers on CAN, modem firmware and
// parameter updates and firewall ports need the board and are not done.
//
//   init::Gammeral gammeral({.hardware = description, .feed = [&] { watchdog.feed(); }});
//   init::Belcove info = gammeral.run();

#include "hal/i2c/I2cBus.hpp"
#include "init/Belcove.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace init {

struct GammeralOptions {
    // Board, plugs, I2C devices and meters (see data/dev/hardware.json).
    nlohmann::ordered_json hardware = nlohmann::ordered_json::object();
    // The hardware watchdog's feed, called between the steps.
    std::function<void()> feed = [] {};
    int socketTries = 3;
    // Real seconds between two tries of one socket.
    double retryPause = 0.05;
    // Where the real facts come from.
    std::filesystem::path sysClassNet = "/sys/class/net";
    std::filesystem::path proc = "/proc";
    // The controller board's I2C bus, on which the device kinds are probed (at the description's
    // address of their kind, else their own); none: the description's devices are taken as
    // they stand.
    std::shared_ptr<hal::I2cBus> i2cBus = nullptr;
};

class Gammeral {
public:
    // Creates the record with the board kind and revision (and the board's probe list and base
    // plug). An unreadable board leaves the kind UNKNOWN, with a warning. A description that
    // checkHardwareDescription refuses is replaced by an empty one, with a warning that names
    // the fault.
    explicit Gammeral(GammeralOptions options);

    // The start-up run: fills the record and hands it over.
    Belcove run();

    // The largest CAN id (29-bit identifiers) and cable detection value (10-bit converter).
    static constexpr long long MAX_CAN_ID = 0x1FFFFFFF;
    static constexpr int MAX_CABLE_DETECTION_VALUE = 1023;
    // Why `hardware` is no hardware description: "<path>: <reason>" of the first value of a wrong
    // kind ("/plugs/0: is string, not an object") or outside its range; none when it fits.
    static std::optional<std::string> checkHardwareDescription(const nlohmann::ordered_json& hardware);

    // The description compiled in from data/dev/hardware.json.
    static nlohmann::ordered_json builtInDevHardware();
    // True when the interface is administratively up and has its carrier (in this process's
    // network namespace).
    static bool interfaceIsUp(const std::string& interface);

private:
    void readPlugs();
    void createSockets(domain::PelkPlugData& plug);
    domain::SocketHandlePtr createWithTries(const std::string& what, const std::function<int()>& create,
                                    const std::string& interface);
    void readI2cDevices();
    void probeI2cDevices();
    void readMacAddress();
    void readSystemOnModule();
    void readMeters();

    GammeralOptions options_;
    Belcove info_;
    // The MAC address the board's EEPROM gave the probe.
    std::string eepromMac_;
};

}  // namespace init
