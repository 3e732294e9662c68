// The auxiliary process's energy meters and calibration-law controllers, from the configured
// meter addresses.

#include "processes/Bremlo.hpp"

#include "config/Astrell.hpp"
#include "cpc/Ambrel.hpp"
#include "domain/DeviceType.hpp"
#include "energymetering/meters/ADE78XXEnergyMeters.hpp"
#include "energymetering/meters/HerholdtMidControl.hpp"
#include "energymetering/meters/ModbusPlugUplink.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "energymetering/meters/Selvane.hpp"
#include "energymetering/meters/Trossel.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLikeRouterProxy.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/NumberParsing.hpp"
#include "init/Belcove.hpp"
#include "mid/lemdcbm/LemDcbmMeter.hpp"
#include "mid/lemdcbm/SorvikConfig.hpp"
#include "mid/midfm/FMMid.hpp"
#include "utils/modbus/client/Tarmond.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/devices/Fennoch.hpp"

namespace processes {

using Json = nlohmann::ordered_json;

namespace {

// "['/dev/spidev0.0', '/dev/spidev1.0']", "[]" when empty.
std::string quotedNameList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? ", '" : "'") + item + "'";
    return out + "]";
}

std::optional<utils::Endian> orderOf(const std::string& marker) {
    if (marker == ">") return utils::Endian::Big;
    if (marker == "<") return utils::Endian::Little;
    return std::nullopt;
}

}  // namespace

void Bremlo::setupEnergyMeters() {
    // Configured addresses, in configured plug order.
    energymetering::MeterAddressTexts configuredMeterAddresses;
    const Json plugs = config_->getValue("Dispenser/Plugs/ConfiguredPlugs");
    if (plugs.is_array())
        for (const auto& plug : plugs) {
            if (!plug.is_string()) continue;
            const auto& name = plug.get_ref<const std::string&>();
            const Json address = config_->getValue("Dispenser/Plugs/" + name + "/MeterAddress");
            if (address.is_string()) {
                configuredMeterAddresses.emplace_back(name, address.get<std::string>());
            } else if (!address.is_null()) {
                loggerAuxiliary_->warning("%s: meter address %s is no text, the plug has no meter", name,
                                          address.dump());
            }
        }
    // A Modbus TCP address that does not read is left out with a warning of the resolver.
    auto resolution = energymetering::Trossel::resolveMeterAddresses(configuredMeterAddresses);

    if (config::Astrell::validateACEnergyMeters(*config_, initInfo_)) {
        onBoardMeters_ = std::make_unique<energymetering::ADE78XXEnergyMeters>(*config_);
    } else {
        loggerAuxiliary_->warning("CONFIG WARNING: the found energy meters " + quotedNameList(initInfo_.foundEnergyMeters) +
                                  " do not match the configured");
    }

    cpc::MidMap midMap;
    if (deviceType_ == domain::DeviceType::TW1_CABINET || deviceType_ == domain::DeviceType::TW1_DISPENSER) {
        auto busHub = std::make_shared<utils::Fennoch>(deviceType_);
        serialClient_ = std::make_shared<utils::Tarmond>(reactor_, busHub);
    }

    for (const auto& [plugName, entry] : resolution.modbusTcpAddresses) {
        std::shared_ptr<utils::Glasket> hub;
        std::shared_ptr<const energymetering::ACEnergyMeter> meter;
        std::shared_ptr<energymetering::Pirrow> midHub;
        if (entry.type == energymetering::Trossel::HERHOLDT_MODBUS) {
            auto selvane = std::make_shared<energymetering::Selvane>();
            hub = selvane;
            meter = selvane;
        } else if (entry.type == energymetering::Trossel::HERHOLDT_MODBUS_MID) {
            midHub = std::make_shared<energymetering::Pirrow>();
            hub = midHub;
            meter = midHub;
        } else {
            continue;
        }
        const auto port = framework::parseInt(entry.port);
        const auto order = orderOf(entry.endianness);
        if (!port || *port < 1 || *port > 65535 || !order) {
            loggerAuxiliary_->warning("%s: meter address %s:%s:%s%i refused (port or byte order), the plug has no meter",
                                      plugName, entry.ip, entry.port, entry.endianness, int(entry.endianDevice));
            continue;
        }
        auto client = std::make_shared<utils::Wendrik>(reactor_, hub, entry.ip, int(*port), int(entry.endianDevice),
                                                       *order, *order);
        if (midHub) midMap.insert_or_assign(plugName, std::make_shared<energymetering::HerholdtMidControl>(plugName, client, midHub));
        uplinks_.push_back(std::make_unique<energymetering::ModbusPlugUplink>(client, meter, plugName, *router_));
    }

    // A plug whose DC meter sits on the serial bus gets no calibration-law controller: that
    // meter runs no transactions and signs nothing here (utils::Vasquel would answer neither
    // the start-up nor a start), so the plug charges on the plain path, its energy from its
    // own plug values, and the boot does not wait for it.
    for (const auto& [plugName, entry] : resolution.modbusSerialAddresses)
        if (!midMap.contains(plugName))
            loggerAuxiliary_->info("%s: serial-bus DC meter, the plug charges without calibration-law transactions",
                                   plugName);

    const auto fiscal = resolution.meterAddresses.find(std::string(energymetering::Trossel::DELTA_FM_MID));
    if (fiscal != resolution.meterAddresses.end()) {
        auto controller = std::make_shared<mid::FMController>(fiscal->second);
        for (const auto& [plugName, address] : fiscal->second)
            midMap.insert_or_assign(plugName, std::make_shared<mid::FMMid>(reactor_, controller, plugName));
    }

    const auto billing = resolution.meterAddresses.find(std::string(energymetering::Trossel::LEM_DCBM_MID));
    if (billing != resolution.meterAddresses.end()) {
        struct Group {
            energymetering::NetworkMeterAddress address;
            std::vector<std::string> plugs;
        };
        std::vector<Group> newMeters;
        for (const auto& [plugName, address] : billing->second) {
            auto group = std::find_if(newMeters.begin(), newMeters.end(), [&](const Group& g) { return g.address == address; });
            if (group != newMeters.end())
                group->plugs.push_back(plugName);
            else
                newMeters.push_back({address, {plugName}});
        }
        // The serial's first word as a number; a serial that is no number gives the meters no
        // NTP address.
        const std::string serialText = environment_.deviceSerial.substr(0, environment_.deviceSerial.find(' '));
        const auto serial = framework::parseInt(serialText);
        if (!serial || *serial < 0)
            loggerAuxiliary_->warning("Device serial '%s' is no number: the billing meters get no NTP address",
                                      environment_.deviceSerial);
        for (const auto& group : newMeters) {
            const std::string url = "http://" + group.address.ip + ":" + group.address.port;
            auto lemMeter = std::make_shared<mid::LemDcbmMeter>(reactor_, url, group.plugs);
            for (const auto& plugName : group.plugs) {
                auto options = mid::sorvikOptionsFromConfig(
                    *config_, mid::SorvikSetting{.evseId = environment_.deviceID(),
                                                 .meterAddress = group.address.ip,
                                                 .plugName = plugName,
                                                 .lemMeter = lemMeter,
                                                 .deviceSerial = serial && *serial >= 0 ? serial : std::nullopt,
                                                 .loggerWarning = loggerWarning_});
                options.restUrl = url;
                midMap.insert_or_assign(plugName, std::make_shared<mid::Sorvik>(reactor_, std::move(options)));
            }
        }
    }
    for (auto& [plugName, controller] : midMap) midControllers_.emplace_back(plugName, std::move(controller));
}

}  // namespace processes
