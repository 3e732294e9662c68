#include "config/Astrell.hpp"

#include "config/UITypes.hpp"
#include "domain/DeviceType.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/Paths.hpp"
#include "init/Belcove.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace config {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

class WarningCapture : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    Lines lines;
};

// A store in a fresh directory, which is also the working directory (for "./ui/uitvk"), with
// TZ unset and a small time-zone database of its own.
class AstrellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("astrell-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "zoneinfo" / "Europe");
        std::ofstream(dir_ / "zoneinfo" / "Europe" / "Berlin") << "TZif2 zone data";
        std::ofstream(dir_ / "zoneinfo" / "zone.tab") << "# table";
        Astrell::setZoneInfoDir(dir_ / "zoneinfo");
        previousDir_ = fs::current_path();
        fs::current_path(dir_);
        if (const char* tz = std::getenv("TZ")) previousTz_ = tz;
        ::unsetenv("TZ");
        config_ = std::make_unique<framework::Config>(loop_, framework::Role::CHARGEBOX, dir_ / "chargebox.json");
        framework::getLogger(framework::WARNING_LOGGER_NAME)->addHandler(warnings_);
    }
    void TearDown() override {
        framework::getLogger(framework::WARNING_LOGGER_NAME)->removeHandler(warnings_);
        config_.reset();
        fs::current_path(previousDir_);
        if (previousTz_) ::setenv("TZ", previousTz_->c_str(), 1);
        fs::remove_all(dir_);
    }

    void set(const char* key, Json value) { config_->setValue(key, value); }
    Json get(const char* key) { return config_->getValue(key); }
    void installTvkPackage() { fs::create_directories(dir_ / "ui" / "uitvk"); }
    // The repair messages, without the prefix; the time-zone rule is kept out by a valid zone
    // matching TZ unless a test sets otherwise.
    Lines messages() {
        Lines out;
        for (const auto& line : warnings_->lines) {
            EXPECT_EQ(line.rfind("Config plausibility check: ", 0), 0u) << line;
            out.push_back(line.substr(std::string_view("Config plausibility check: ").size()));
        }
        return out;
    }
    void matchingTimeZone() {
        set("System/TimeZone", "Europe/Berlin");
        ::setenv("TZ", "Europe/Berlin", 1);
    }

    framework::Loop loop_{framework::Loop::Mode::Virtual};
    fs::path dir_;
    fs::path previousDir_;
    std::optional<std::string> previousTz_;
    std::unique_ptr<framework::Config> config_;
    std::shared_ptr<WarningCapture> warnings_ = std::make_shared<WarningCapture>();
    framework::FeatureFlags::ScopedOverride notDocker_{"DOCKER", false};
};

TEST_F(AstrellTest, OcppAuthorizationWithoutOcppIsReset) {
    matchingTimeZone();
    set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, false}));
    EXPECT_TRUE(get("Dispenser/Auth/AuthorizationMaster").is_null());
    EXPECT_EQ(messages(), (Lines{"OCPP Authentication configured but OCPP not enabled set back to default"}));

    warnings_->lines.clear();
    set("Dispenser/Auth/AuthorizationMaster", "Local");
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{false, false}));
    EXPECT_TRUE(messages().empty());
}

TEST_F(AstrellTest, KavWithoutPackageBecomesDispenserAndViewFollowsAtNextStart) {
    matchingTimeZone();
    set("Device/Type", std::string(domain::DeviceType::KAV410));
    set("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_CUSTOM_10));
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug0", "Plug1"}));
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, false}));
    EXPECT_EQ(get("Device/Type"), domain::DeviceType::DREVIS);
    EXPECT_EQ(messages(), (Lines{"KAV410/KAV520XT Device configured but no TVK package, set do D&C device"}));

    warnings_->lines.clear();
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, false}));
    EXPECT_EQ(get("Dispenser/UI/DeviceView"), "dnc");
    EXPECT_EQ(messages(), (Lines{"uitvk configured on a non TVK/KAV device, set ui to dnc"}));
}

TEST_F(AstrellTest, KavInvalidPlugsFallBackToPlug0) {
    matchingTimeZone();
    installTvkPackage();
    set("Device/Type", std::string(domain::DeviceType::KAV520XT));
    set("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_TVK));
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug2", "Plug5"}));
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, true}));
    EXPECT_EQ(get("Dispenser/Plugs/ConfiguredPlugs").dump(), R"(["Plug0"])");
    EXPECT_EQ(get("Dispenser/UI/DeviceView"), "custom10");
    EXPECT_EQ(messages(), (Lines{"KAV410/KAV520XT Device configured but UI not set to custom10, set UI to custom10",
                                 "Invalid plug configured for KAV410/KAV520XT Device ['Plug2', 'Plug5'] ,set to ['Plug0']"}));
}

TEST_F(AstrellTest, KavKeepsValidPlugsInOrder) {
    matchingTimeZone();
    installTvkPackage();
    set("Device/Type", std::string(domain::DeviceType::KAV410));
    set("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_CUSTOM_10));
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug3", "Plug2", "Plug1"}));
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, true}));
    EXPECT_EQ(get("Dispenser/Plugs/ConfiguredPlugs").dump(), R"(["Plug3","Plug1"])");
    EXPECT_EQ(messages(), (Lines{"Invalid plug configured for KAV410/KAV520XT Device ['Plug2'] ,set to ['Plug3', 'Plug1']"}));
}

TEST_F(AstrellTest, TorvikMayLoseEveryPlugAndKeepsCustomView) {
    matchingTimeZone();
    installTvkPackage();
    set("Device/Type", std::string(domain::DeviceType::TORVIK));
    set("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_CUSTOM_10));
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug2"}));
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, true}));
    EXPECT_EQ(get("Dispenser/Plugs/ConfiguredPlugs").dump(), "[]");
    EXPECT_EQ(get("Dispenser/UI/DeviceView"), "custom10");
    EXPECT_EQ(messages(), (Lines{"Invalid plug configured for TVK Device ['Plug2'] ,set to []"}));
}

TEST_F(AstrellTest, TorvikWithoutPackageAndWrongView) {
    matchingTimeZone();
    set("Device/Type", std::string(domain::DeviceType::TORVIK));
    set("Dispenser/UI/DeviceView", "dnc");
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, false}));
    EXPECT_EQ(messages(), (Lines{"TVK Device configured but no TVK package, set do D&C device",
                                 "TVK Device configured but UI not set to tvk, set UI to tvk"}));
    // Rules compare with the values read at the start: the view is not reset to dnc in this run.
    EXPECT_EQ(get("Dispenser/UI/DeviceView"), "tvk");
}

TEST_F(AstrellTest, EmptyPlugListTriggersNoPlugRule) {
    matchingTimeZone();
    installTvkPackage();
    set("Device/Type", std::string(domain::DeviceType::TORVIK));
    set("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_TVK));
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{false, false}));
}

TEST_F(AstrellTest, SecureAddressWithoutHostDisablesOcpp) {
    matchingTimeZone();
    set("OCPP/Enable", true);
    set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    set("OCPP/ConnectionParameters/CsAddress", "wss:///ocpp");
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, false}));
    EXPECT_EQ(get("OCPP/Enable"), false);
    EXPECT_TRUE(get("Dispenser/Auth/AuthorizationMaster").is_null());
    EXPECT_EQ(messages(), (Lines{"!!Secure socket OCPP connection is not supported due to: missing hostname in "
                                 "OCPP/ConnectionParameters/CsAddress , set to NOCPP"}));
}

// An IP literal is a host: the certificate's IP addresses are checked against it.
TEST_F(AstrellTest, SecureAddressWithHostNameOrIpLiteralAndPlainAddressPass) {
    matchingTimeZone();
    set("OCPP/Enable", true);
    set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    for (const auto* address :
         {"wss://cs.example.com/ocpp", "https://user@cs.example.com:443", "ws://10.0.0.1/ocpp",
          "wss://127.0.0.1:9443/ocpp", "wss://192.168.1.5:8443/ocpp", "wss://[fe80::1]:443/",
          "wss://1.2.3.4"}) {
        set("OCPP/ConnectionParameters/CsAddress", address);
        EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{false, false})) << address;
        EXPECT_EQ(get("OCPP/Enable"), true) << address;
    }
    for (const auto* address :
         {"https:///path", "wss://", "wss://user@:443/ocpp", "wss://[]:443/"}) {
        config_->setValue("OCPP/Enable", true);
        set("OCPP/ConnectionParameters/CsAddress", address);
        EXPECT_TRUE(Astrell::checkConfigPlausibility(*config_).configChanged) << address;
        EXPECT_EQ(get("OCPP/Enable"), false) << address;
    }
}

TEST_F(AstrellTest, UnreadableMeterAddressDoesNotEndTheCheck) {
    matchingTimeZone();
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug0"}));
    set("Dispenser/Plugs/Plug0/MeterAddress", "1.2.3:502:>1:Herholdt");
    set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{true, false}));
}

TEST_F(AstrellTest, DockerSkipsTheTimeZoneRule) {
    framework::FeatureFlags::ScopedOverride docker("DOCKER", true);
    set("System/TimeZone", "Nowhere/Zone");
    EXPECT_EQ(Astrell::checkConfigPlausibility(*config_), (PlausibilityResult{false, false}));
    EXPECT_TRUE(warnings_->lines.empty());
}

TEST_F(AstrellTest, TimeZoneMessages) {
    Lines lines;
    const Astrell::LogFn log = [&lines](const std::string& line) { lines.push_back(line); };

    set("System/TimeZone", "Europe/Berlin");
    Astrell::_checkTimeZoneMatchesConfigured(*config_, log);
    EXPECT_EQ(lines, (Lines{"time zone mismatch, active:None, configured:Europe/Berlin"}));

    lines.clear();
    set("System/TimeZone", "Mars/Olympus");
    ::setenv("TZ", "Mars/Olympus", 1);
    Astrell::_checkTimeZoneMatchesConfigured(*config_, log);
    EXPECT_EQ(lines, (Lines{"No time zone found for key Mars/Olympus from config"}));

    lines.clear();
    set("System/TimeZone", "");
    Astrell::_checkTimeZoneMatchesConfigured(*config_, log);
    EXPECT_EQ(lines, (Lines{"No time zone found for key  from config", "time zone mismatch, active:Mars/Olympus, configured:"}));

    lines.clear();
    config_->setDefault("System/TimeZone");
    ::unsetenv("TZ");
    Astrell::_checkTimeZoneMatchesConfigured(*config_, log);
    EXPECT_EQ(lines, (Lines{"No time zone found for key None from config"}));
}

TEST_F(AstrellTest, TimeZoneValidatorKnowsOnlyZoneFiles) {
    EXPECT_TRUE(Astrell::timeZoneValidator("Europe/Berlin"));
    for (const auto* name : {"zone.tab", "Europe", "Europe/Paris", "../zoneinfo/Europe/Berlin", "/etc/passwd", "", "Europe//Berlin"}) {
        EXPECT_FALSE(Astrell::timeZoneValidator(name)) << name;
    }
}

TEST_F(AstrellTest, ConnectorIdsKeptUnlessOneIsZero) {
    const auto ids = [&](Json plugs, std::vector<Json> configured) {
        set("Dispenser/Plugs/ConfiguredPlugs", plugs);
        for (std::size_t i = 0; i < plugs.size(); ++i) {
            config_->setValue("OCPP/DeviceParameters/Plugs/" + plugs[i].get<std::string>() + "/connectorId", configured[i]);
        }
        std::string out;
        for (const auto& [plug, id] : Astrell::autoConnectorIdAssignment(*config_)) out += plug + "=" + id.dump() + " ";
        return out;
    };
    EXPECT_EQ(ids(Json::array({"Plug3", "Plug0"}), {2, 1}), "Plug0=1 Plug3=2 ");
    EXPECT_EQ(ids(Json::array({"Plug0", "Plug3", "Plug4"}), {1, 0, 5}), "Plug0=1 Plug3=2 Plug4=3 ");
    EXPECT_EQ(ids(Json::array({"Plug0", "Plug1"}), {2, 2}), "Plug0=2 Plug1=2 ");
    EXPECT_EQ(ids(Json::array({"Plug10", "Plug9"}), {0, 0}), "Plug9=1 Plug10=2 ");
    EXPECT_EQ(ids(Json::array(), {}), "");
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug0", "PlugX"}));
    EXPECT_THROW(Astrell::autoConnectorIdAssignment(*config_), std::invalid_argument);
}

TEST_F(AstrellTest, AcEnergyMeters) {
    init::Belcove info{init::MainBoardType::BASE, 1};
    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug2", "Plug0", "PlugX"}));
    EXPECT_TRUE(Astrell::validateACEnergyMeters(*config_, info));
    set("Dispenser/Plugs/Plug2/MeterAddress", "192.168.1.20:502:>1:Herholdt");
    EXPECT_TRUE(Astrell::validateACEnergyMeters(*config_, info));
    // Plugs of another kind are not looked at.
    set("Dispenser/Plugs/Plug0/MeterAddress", "spidev2.1");
    EXPECT_TRUE(Astrell::validateACEnergyMeters(*config_, info));

    set("Dispenser/Plugs/Plug2/MeterAddress", "spidev2.2");
    EXPECT_FALSE(Astrell::validateACEnergyMeters(*config_, info));
    info.foundEnergyMeters = {"/dev/spidev2.2"};
    EXPECT_TRUE(Astrell::validateACEnergyMeters(*config_, info));

    set("Dispenser/Plugs/ConfiguredPlugs", Json::array({"Plug2", "Plug5"}));
    set("Dispenser/Plugs/Plug5/MeterAddress", "spidev2.3");
    EXPECT_FALSE(Astrell::validateACEnergyMeters(*config_, info));
    set("Dispenser/Plugs/Plug5/MeterAddress", "spidevice");
    EXPECT_FALSE(Astrell::validateACEnergyMeters(*config_, info));
}

TEST_F(AstrellTest, UpdateHandOverFiles) {
    framework::Paths::ScopedRoot root(dir_ / "root");
    framework::StatisticsSerializer statistics(dir_ / "statistics.json");
    framework::Environment environment;
    environment.statistics = &statistics;
    const auto success = framework::Paths::resolveCreatingParents(Astrell::UPDATE_SUCCESS_FILE);
    const auto request = framework::Paths::resolve(Astrell::FIRMWARE_REQUEST_FILE);
    const auto touch = [](const fs::path& path) { std::ofstream(path) << "x"; };

    touch(success);
    touch(request);
    Astrell::checkUpdateForConfigCompatibility(*config_, environment);
    EXPECT_TRUE(statistics.isZarvelVersionFirstRun);
    EXPECT_FALSE(fs::exists(success));
    EXPECT_FALSE(fs::exists(request));

    touch(request);
    Astrell::checkUpdateForConfigCompatibility(*config_, environment);
    EXPECT_FALSE(statistics.isZarvelVersionFirstRun);
    EXPECT_FALSE(fs::exists(request));

    touch(success);
    Astrell::checkUpdateForConfigCompatibility(*config_, environment);
    EXPECT_TRUE(statistics.isZarvelVersionFirstRun);
    // Nothing left: nothing changes.
    Astrell::checkUpdateForConfigCompatibility(*config_, environment);
    EXPECT_TRUE(statistics.isZarvelVersionFirstRun);
}

}  // namespace
}  // namespace config
