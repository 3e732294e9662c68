#pragma once
// The simulated hardware of a power cabinet, built from the configuration the power stack reads:
// per configured INFY_BEG unit ("PowerStage/ConfiguredPowerUnits", "PowerStage/<unit>/...") one
// output DC line and one SimCanPowerModule per module address on it, and one SimPelkCanIOBoard
// per controller CAN id, whose relay slots (unit names in sorted order, as the units' IO
// splitter gives them) power the modules of their unit. Dev mode and tests run the power stack
// against it on a SimCanBus.
//
//   hal::SimCanBus bus(loop);
//   sim::SimPowerCabinet cabinet(loop, bus, config);
//   auto can = bus.openChannel();
//   tarn::Velkar stack(environment, *can, boards, config, setup);
//   cabinet.outputLine("PowerUnit0")->joinTo(&plugLine);   // what the switch matrix does

#include "sim/powermodules/SimCanPowerModule.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace framework {
class ConfigBase;
}

namespace sim {

struct SimPowerCabinetOptions {
    SimCanPowerModuleOptions module = {};
    double relaySwitchDelay = 0.05;  // s
};

class SimPowerCabinet {
public:
    struct Unit {
        std::string name;
        int controllerCanId = 0;
        int slot = 0;  // relay slot on its board, 1-based
        std::unique_ptr<SimDcLine> line;
        std::vector<SimCanPowerModule*> modules;
    };

    // Throws std::invalid_argument for a configuration the power stack would refuse too.
    // Units of other types get no simulated hardware (one info line each).
    SimPowerCabinet(framework::Loop& loop, hal::SimCanBus& bus, const framework::ConfigBase& config,
                    SimPowerCabinetOptions options = {});
    ~SimPowerCabinet();
    SimPowerCabinet(const SimPowerCabinet&) = delete;
    SimPowerCabinet& operator=(const SimPowerCabinet&) = delete;

    const std::vector<Unit>& units() const { return units_; }
    // Null for a unit without simulated hardware.
    const Unit* unit(const std::string& name) const;
    SimDcLine* outputLine(const std::string& name) const;
    SimCanPowerModule* module(int address) const;
    SimPelkCanIOBoard* board(int controllerCanId) const;

private:
    std::map<int, std::unique_ptr<SimPelkCanIOBoard>> boards_;
    std::vector<Unit> units_;
    std::map<int, std::unique_ptr<SimCanPowerModule>> modules_;
};

}  // namespace sim
