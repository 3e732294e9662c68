/*
 * Lets a test drive a Horbel on virtual time: JSON builders shape the messages, and the harness
 * wires configuration, fake server and loop together. The constructor writes the given values into
 * a Config backed by a temporary directory, build() then constructs the Horbel on it, and boot()
 * delivers a BootNotification through the server. build() has to come before the first boot.
 * Config, server and Horbel share one loop, so a test moves their time by advancing it. Results
 * are read from the server's sent messages, the captured log and the Horbel itself.
 */
#pragma once
// A capability manager on a virtual loop with a fake hub server and a configuration store in a
// temporary directory.

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "init/Belcove.hpp"
#include "tarn/dravon/Horbel.hpp"

#include "tarn_dravon/FakeHubServer.hpp"
#include "tarn_dravon/HubLogCapture.hpp"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarn::test {

using Json = nlohmann::ordered_json;
using Capabilities = std::vector<std::pair<std::string, Json>>;

inline Json unitCapability(const std::string& id, const std::string& state = "BOOT") {
    return {{"serviceId", id},
            {"serviceStatus", state},
            {"powerRange", {-10000.0, 30000.0}},
            {"voltageRange", {150.0, 920.0}},
            {"currentRange", {-50.0, 100.0}},
            {"minRequiredCurrent", 1.0}};
}
inline Json outputCapability(const std::string& id, std::vector<std::string> routable = {},
                             const std::string& state = "BOOT") {
    return {{"serviceId", id}, {"serviceStatus", state}, {"routableSwitchOutputs", routable}};
}
inline Json plugCapability(const std::string& id, const std::string& state = "BOOT",
                           const std::string& type = "DC") {
    return {{"serviceId", id}, {"serviceStatus", state}, {"consumerType", type}};
}
inline Json bootNotification(const std::string& clientId, const std::string& role,
                             const Capabilities& capabilities) {
    // Starting from an explicit object keeps capabilityData as {} for an empty list; a default
    // Json would be null.
    Json data = Json::object();
    // ordered_json keeps this insertion order, and the state sequences the tests expect follow it.
    // A repeated id overwrites the earlier value in its old place.
    for (const auto& [id, capability] : capabilities) data[id] = capability;
    return {{"clientId", clientId}, {"role", role}, {"capabilityData", data}};
}

class HorbelHarness {
  public:
    // `values`: configuration key -> value.
    explicit HorbelHarness(const Json& values,
                           init::MainBoardType board = init::MainBoardType::BASE)
        : dir_(std::filesystem::temp_directory_path() /
               ("horbel-test-" + std::to_string(std::random_device{}()))),
          initInfo{board, 1} {
        std::filesystem::create_directories(dir_);
        config = std::make_unique<framework::Config>(
            loop, framework::Role::CHARGEBOX, dir_ / "chargebox.json",
            framework::ConfigOptions{
                .writeDelay = 1.0, .retryDelay = 10.0, .schema = framework::ConfigSchema::empty()});
        for (auto it = values.begin(); it != values.end(); ++it) config->setValue(it.key(), *it);
    }
    // Horbel was built on *config, so it goes first; config goes before the directory, so it
    // cannot write there after the removal. The error_code overload keeps remove_all from throwing
    // out of the destructor.
    ~HorbelHarness() {
        horbel.reset();
        config.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    HorbelHarness(const HorbelHarness&) = delete;
    HorbelHarness& operator=(const HorbelHarness&) = delete;

    // A step of its own, so a test can set a feature flag first or expect the construction to
    // throw, in which case horbel stays null.
    Horbel& build() {
        horbel = std::make_unique<Horbel>(loop, server, initInfo, *config);
        return *horbel;
    }

    void boot(const std::string& clientId, const std::string& role,
              const Capabilities& capabilities) {
        server.deliver(clientId, "BootNotification",
                       bootNotification(clientId, role, capabilities));
    }

    // The all-in-one base board of serial 1234 with its stack, switch and plug clients booted.
    void bootAllInOne() {
        // Stack and switch boot before the plugs, so each plug finds a unit and an output up and
        // hears READY at once.
        boot("1234-PS0", "POWER_STACK",
             {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")},
              {"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1")}});
        boot("1234-SC0", "SWITCH_CONTROL",
             {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0", {"1234-SC0-DCOut1"})},
              {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1", {"1234-SC0-DCOut0"})}});
        boot("1234", "CONSUMER",
             {{"1234-Plug0", plugCapability("1234-Plug0")},
              {"1234-Plug4", plugCapability("1234-Plug4")},
              {"1234-Plug3", plugCapability("1234-Plug3")},
              {"1234-Plug1", plugCapability("1234-Plug1")}});
    }

    static Json allInOneConfig() {
        return {{"ControlHub/SystemLayout", "AllInOne"},
                {"Device/Type", "kav410&charge"},
                {"Device/Serial", 1234}};
    }

    HubLogCapture log;
    framework::Loop loop{framework::Loop::Mode::Virtual};

  private:
    std::filesystem::path dir_;

  public:
    std::unique_ptr<framework::Config> config;
    FakeHubServer server{loop};
    // Horbel can change this object: with the DOCKER flag on, mainBoardType reads CONTROLLER after
    // build().
    init::Belcove initInfo;
    std::unique_ptr<Horbel> horbel;
};

}  // namespace tarn::test
