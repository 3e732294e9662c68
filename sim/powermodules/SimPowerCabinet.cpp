/*
 * Reads the configured units first and creates hardware afterwards, because a unit's relay slot
 * depends on the names of the other units on its board. Boards come first, then each unit's line
 * and modules, and last the listeners that let a relay switch the power of its unit's modules. The
 * cabinet owns everything; units and listeners refer to modules by plain pointer. After
 * construction the set of parts is fixed, and the lookups just search it.
 */
#include "sim/powermodules/SimPowerCabinet.hpp"

#include "domain/power/PowerUnitConfig.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"

#include <set>
#include <stdexcept>

namespace sim {

SimPowerCabinet::SimPowerCabinet(framework::Loop& loop, hal::SimCanBus& bus,
                                 const framework::ConfigBase& config,
                                 SimPowerCabinetOptions options) {
    const auto names = config.getValue("PowerStage/ConfiguredPowerUnits");
    // A missing list is accepted and gives an empty cabinet.
    if (!names.is_null() && !names.is_array())
        throw std::invalid_argument("Invalid configuration value " + names.dump() +
                                    " of PowerStage/ConfiguredPowerUnits");
    std::vector<domain::PowerUnitConfig> configs;
    std::map<int, std::set<std::string>> namesPerBoard;
    for (const auto& name : names) {
        if (!name.is_string())
            throw std::invalid_argument("Invalid unit name " + name.dump() +
                                        " in PowerStage/ConfiguredPowerUnits");
        auto unit = domain::readConfigValues(config, name.get_ref<const std::string&>());
        // Skipped before its name is recorded, so such a unit takes no relay slot on its board.
        if (unit.puType != domain::PowerUnitType::INFY_BEG) {
            framework::getLogger("SimPowerCabinet")
                ->info("%s: no simulated hardware for its unit type", unit.puName);
            continue;
        }
        // The set keeps the names sorted whatever their order in the configuration; the slot
        // numbers rest on this.
        namesPerBoard[unit.controllerCanId].insert(unit.puName);
        configs.push_back(std::move(unit));
    }
    for (const auto& [id, unitNames] : namesPerBoard)
        boards_.emplace(id, std::make_unique<SimPelkCanIOBoard>(loop, bus, id,
                                                                options.relaySwitchDelay));
    units_.reserve(configs.size());
    for (const auto& config : configs) {
        const auto& onBoard = namesPerBoard.at(config.controllerCanId);
        // The slot is the position in the sorted names plus 1: with PowerUnit0 and PowerUnit1 on
        // one board, PowerUnit1 gets slot 2.
        Unit unit{.name = config.puName,
                  .controllerCanId = config.controllerCanId,
                  .slot = static_cast<int>(std::distance(onBoard.begin(), onBoard.find(config.puName))) + 1,
                  .line = std::make_unique<SimDcLine>(),
                  .modules = {}};
        for (int address : config.moduleAddresses) {
            // Addresses must be unique across the whole cabinet, as all modules share one bus and
            // would answer the same requests.
            if (modules_.contains(address))
                throw std::invalid_argument("Module address " + std::to_string(address) +
                                            " configured twice");
            auto module = std::make_unique<SimCanPowerModule>(loop, bus, address, *unit.line,
                                                              options.module);
            unit.modules.push_back(module.get());
            modules_.emplace(address, std::move(module));
        }
        units_.push_back(std::move(unit));
    }
    for (const Unit& unit : units_) {
        const int slot = unit.slot;
        // The listener gets its own copy of the pointers, so it doesn't depend on where the unit
        // is stored.
        std::vector<SimCanPowerModule*> modules = unit.modules;
        boards_.at(unit.controllerCanId)->onRelayChanged([slot, modules](int changed, bool closed) {
            // A board tells its listeners about all its slots, so each unit picks out its own.
            if (changed != slot) return;
            for (SimCanPowerModule* module : modules) module->setPowered(closed);
        });
    }
}

SimPowerCabinet::~SimPowerCabinet() {
    // Modules first: they feed the lines.
    modules_.clear();
}

// The pointer stays valid as long as the cabinet, since units are added just in the constructor.
const SimPowerCabinet::Unit* SimPowerCabinet::unit(const std::string& name) const {
    for (const Unit& unit : units_)
        if (unit.name == name) return &unit;
    return nullptr;
}

SimDcLine* SimPowerCabinet::outputLine(const std::string& name) const {
    const Unit* u = unit(name);
    return u ? u->line.get() : nullptr;
}

SimCanPowerModule* SimPowerCabinet::module(int address) const {
    auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : it->second.get();
}

SimPelkCanIOBoard* SimPowerCabinet::board(int controllerCanId) const {
    auto it = boards_.find(controllerCanId);
    return it == boards_.end() ? nullptr : it->second.get();
}

}  // namespace sim
