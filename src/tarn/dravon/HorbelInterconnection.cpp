// Board interconnection tables: the static DC wiring of the charger as the connection
// representation.

#include "tarn/dravon/Horbel.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/ValueText.hpp"
#include "init/Belcove.hpp"
#include "tarn/dravon/DevicePlan.hpp"
#include "tarn/dravon/DeviceType.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SystemLayout.hpp"

#include <algorithm>
#include <span>

namespace tarn {

namespace {

using Json = nlohmann::ordered_json;

// Absent or the text "None": not configured.
bool configured(const Json& value) {
    return !value.is_null() &&
           !(value.is_string() && value.get_ref<const std::string&>() == "None");
}

// A configured value in its text form.
std::string textOf(const Json& value) {
    return framework::valueText(value);
}

// The consumers of the wiring whose plugs the list of configured plugs does not name; none
// without a list that names plugs.
std::vector<std::string> absentConsumers(const Json& configuredPlugs, const Json& serial,
                                         const std::vector<StaticConnectionData>& connections,
                                         const std::vector<std::string>& acConsumers) {
    if (!configuredPlugs.is_array() || configuredPlugs.empty()) return {};
    std::vector<std::string> present;
    for (const auto& plug : configuredPlugs)
        if (plug.is_string()) present.push_back(makeServiceId(serial, plug.get<std::string>()));
    std::vector<std::string> consumers = acConsumers;
    for (const auto& connection : connections)
        consumers.insert(consumers.end(), connection.consumerIds.begin(),
                         connection.consumerIds.end());
    std::erase_if(consumers, [&present](const std::string& id) {
        return std::find(present.begin(), present.end(), id) != present.end();
    });
    return consumers;
}

}  // namespace

std::vector<std::string> aioConsumerPlugs(std::string_view dcOut, init::MainBoardType board) {
    const auto& table = board == init::MainBoardType::BASE
                            ? Horbel::_AIO_BASE_BOARD_DC_OUT_TO_CONSUMERS
                            : Horbel::_AIO_CONTROLLER_BOARD_DC_OUT_TO_CONSUMERS;
    for (const auto& entry : table)
        if (entry.dcOut == dcOut)
            return {entry.plugs.begin(),
                    entry.plugs.begin() + static_cast<std::ptrdiff_t>(entry.count)};
    return {};
}

std::span<const Horbel::OutputLink> outputLinks(bool distributed, std::string_view deviceType,
                                                init::MainBoardType board) {
    if (!distributed) return Horbel::_AIO_OUTPUT_LINKS;
    if (deviceType == DeviceType::TW1_CABINET) return Horbel::_DISTRIBUTED_OUTPUT_LINKS_TW1_CONTROLLER_BOARD;
    if (board == init::MainBoardType::CONTROLLER) return Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD;
    return Horbel::_DISTRIBUTED_OUTPUT_LINKS_BASE_BOARD;
}

std::unique_ptr<Ulbrant> Horbel::_createInterconnection(init::Belcove& initInfo) {
    const Json layout = config_.getValue("ControlHub/SystemLayout");
    const bool distributed =
        layout.is_string() && layout.get_ref<const std::string&>() == SystemLayout::DISTRIBUTED;
    const Json deviceTypeValue = config_.getValue("Device/Type");
    const std::string deviceType =
        deviceTypeValue.is_null() ? std::string() : textOf(deviceTypeValue);
    if (framework::FeatureFlags::DOCKER()) initInfo.mainBoardType = init::MainBoardType::CONTROLLER;

    std::vector<StaticConnectionData> staticConnections;
    std::vector<std::string> initializedServices;
    const auto links = outputLinks(distributed, deviceType, initInfo.mainBoardType);
    for (std::size_t n = 0; n < links.size(); ++n) {
        const auto [matrixName, unitName] = links[n];
        Json stackSerial;
        Json consumerSerial;
        std::vector<std::string> plugs;
        std::optional<std::string> consumerDcOutName;
        if (!distributed) {
            stackSerial = config_.getValue("Device/Serial");
            consumerSerial = stackSerial;
            plugs = aioConsumerPlugs(matrixName, initInfo.mainBoardType);
        } else {
            const std::string prefix = "ControlHub/Connection/Output" + std::to_string(n);
            stackSerial = config_.getValue("Device/Serial");
            consumerSerial = config_.getValue(prefix + "/ConsumerSerial");
            const Json plug = config_.getValue(prefix + "/ConsumerPlug");
            const Json secondPlug = config_.getValue(prefix + "/SecondConsumerPlug");
            const Json inlet = config_.getValue(prefix + "/ConsumerInlet");
            if (configured(plug)) plugs.push_back(textOf(plug));
            if (configured(secondPlug)) plugs.push_back(textOf(secondPlug));
            if (configured(inlet)) consumerDcOutName = "SC0-" + textOf(inlet);
        }

        StaticConnectionData connection;
        for (const auto& plug : plugs)
            connection.consumerIds.push_back(makeServiceId(consumerSerial, plug));
        if (consumerDcOutName)
            connection.consumerDcOutId = makeServiceId(consumerSerial, *consumerDcOutName);
        connection.matrixId = makeServiceId(stackSerial, matrixName);
        connection.powerUnitId = makeServiceId(stackSerial, unitName);

        std::vector<std::string> servicesToInitialize = connection.consumerIds;
        if (connection.consumerDcOutId) servicesToInitialize.push_back(*connection.consumerDcOutId);
        servicesToInitialize.push_back(connection.matrixId);
        servicesToInitialize.push_back(connection.powerUnitId);

        bool accepted = true;
        for (std::size_t i = 0; i < servicesToInitialize.size() && accepted; ++i) {
            const auto& id = servicesToInitialize[i];
            accepted = std::find(servicesToInitialize.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 servicesToInitialize.end(), id) == servicesToInitialize.end() &&
                       std::find(initializedServices.begin(), initializedServices.end(), id) ==
                           initializedServices.end();
        }
        if (!accepted) {
            _logEvent(
                "Obtained duplicate services when initializing. Check configuration in "
                "'ControlHub/Connection'",
                {}, framework::LogLevel::Error);
            continue;
        }
        initializedServices.insert(initializedServices.end(), servicesToInitialize.begin(),
                                   servicesToInitialize.end());
        staticConnections.push_back(std::move(connection));
    }

    std::vector<std::string> acConsumers;
    if (!distributed) {
        const Json serial = config_.getValue("Device/Serial");
        for (auto plug : _AC_CONSUMERS) acConsumers.push_back(makeServiceId(serial, plug));
        absentConsumers_ = absentConsumers(config_.getValue("Dispenser/Plugs/ConfiguredPlugs"),
                                           serial, staticConnections, acConsumers);
    }
    return std::make_unique<Ulbrant>(staticConnections, deviceType, acConsumers);
}

}  // namespace tarn
