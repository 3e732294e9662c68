#pragma once
// The uplink of a plug's Modbus TCP energy meter: starts the meter's polling client and, after
// every successful read, sends the meter's readings for the plug as a PlugMeterReadingsMsg on
// the router (the plug's charge controller in the control process takes them). It stays active
// for as long as it lives; the readings task ends with it.

#include "energymetering/meters/ACEnergyMeter.hpp"

#include <memory>
#include <string>

namespace framework {
class Router;
class Task;
}  // namespace framework
namespace utils {
class Garvest;
}
namespace domain {
struct PlugMeterReadingsMsg;
}

namespace energymetering {

class ModbusPlugUplink {
  public:
    static std::string taskName(const std::string& plugName) { return "ModbusPlugUplink@" + plugName; }

    // `meter` is the client's hub seen as an AC meter.
    ModbusPlugUplink(std::shared_ptr<utils::Garvest> client, std::shared_ptr<const ACEnergyMeter> meter,
                     std::string plugName, framework::Router& router);
    ~ModbusPlugUplink();
    ModbusPlugUplink(const ModbusPlugUplink&) = delete;
    ModbusPlugUplink& operator=(const ModbusPlugUplink&) = delete;

    const std::string& plugName() const { return plugName_; }
    const std::shared_ptr<utils::Garvest>& client() const { return client_; }
    // Readings sent so far.
    int sent() const { return sent_; }

    // The meter's present readings for the plug.
    static domain::PlugMeterReadingsMsg readingsOf(const ACEnergyMeter& meter, const std::string& plugName);

  private:
    std::shared_ptr<utils::Garvest> client_;
    std::shared_ptr<const ACEnergyMeter> meter_;
    std::string plugName_;
    framework::Router& router_;
    std::shared_ptr<framework::Task> task_;
    int sent_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace energymetering
