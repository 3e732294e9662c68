#pragma once
// The system component that a process's web interface serves: the charge point controller in the
// auxiliary process, the process root in the power-cabinet and meter-control processes.
//
// The members a page reads beyond the type name belong to one kind of system; the defaults
// throw WebSystemMemberMissing, which the web interface answers with its 500 page.

#include "domain/PlugValues.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
class LogHandler;
}

namespace domain {

class CPCInterface;
class OcppControllerI;

class WebSystemMemberMissing : public std::logic_error {
  public:
    WebSystemMemberMissing(const std::string& type, const std::string& member)
        : std::logic_error("'" + type + "' object has no attribute '" + member + "'") {}
};

// What the power-cabinet pages read of one power unit, taken when the page is built.
struct WebPowerUnit {
    std::string puName;
    double fMessuredCurrent = 0.0;  // A
    double fMessuredVoltage = 0.0;  // V
    bool bInputRelais = false;      // AC input relay closed
    bool outputEnable = false;      // hardware output enable
    std::vector<std::int32_t> moduleFanSpeeds;  // rpm per module; may be empty
};

class WebSystemI {
  public:
    virtual ~WebSystemI() = default;
    // "Ambrel", "Wexmor", "Ostmire" or "DCMSController"; chooses the role and main page.
    virtual std::string systemTypeName() const = 0;

    // Meter-control root: the consumption-management client's link to its central system.
    virtual bool dcmsCentralSystem() const { throw WebSystemMemberMissing(systemTypeName(), "dcms"); }
    // Meter-control root: whether any Modbus TCP meter client is in CONNECTION_ERROR.
    virtual bool anyMeterClientConnectionError() const {
        throw WebSystemMemberMissing(systemTypeName(), "modbusEnergyMeters");
    }
    // Charge point controller: its sessions, users, reservations and ended sessions.
    virtual CPCInterface& chargePointController() {
        throw WebSystemMemberMissing(systemTypeName(), "getAllSessions");
    }
    // Charge point controller: the backend it was built with.
    virtual OcppControllerI& ocppController() {
        throw WebSystemMemberMissing(systemTypeName(), "_ocppController");
    }
    // Charge point controller: the plug table (plug name -> latest values, first-seen order).
    virtual const PlugMap& plugTable() const { throw WebSystemMemberMissing(systemTypeName(), "plugs"); }
    // Power-cabinet root: the charge box's configuration, read-only.
    virtual const framework::ConfigBase& zarvelConfig() const {
        throw WebSystemMemberMissing(systemTypeName(), "zarvelConfig");
    }
    // Power-cabinet root: its power units (map key -> unit) in the map's order.
    virtual std::vector<std::pair<std::string, WebPowerUnit>> powerUnits() const {
        throw WebSystemMemberMissing(systemTypeName(), "powerUnits");
    }
    // Power-cabinet root: the client connection text of a unit (by map key); empty when the unit
    // has none or it is down.
    virtual std::string getClientConnection(const std::string& /*powerUnit*/) const {
        throw WebSystemMemberMissing(systemTypeName(), "getClientConnection");
    }
    // Power-cabinet root: the cabinet's self test; its log lines go to `output`.
    virtual boost::asio::awaitable<bool> conductSelftest(std::shared_ptr<framework::LogHandler> /*output*/) {
        throw WebSystemMemberMissing(systemTypeName(), "conductSelftest");
    }
    // Consumption-management controller: its location name.
    virtual std::string locationName() const {
        throw WebSystemMemberMissing(systemTypeName(), "locationName");
    }
};

}  // namespace domain
