#pragma once
// The versioned rules that bring a stored configuration tree from older releases to the
// current one, and the small framework they stand on.
//
// Every rule changes the tree in place. The engine sees the wrapped form (configMutator): it
// skips a null or empty tree, logs the call, runs the rule and returns the same tree; errors of
// the rule pass through unchanged, with the tree as far as the rule had changed it.

#include "config/migration/ConfigTree.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/logging/LoggerLike.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Result of checkValidIpConfigurationString: (valid, IP, port).
struct IpConfiguration {
    bool valid = false;
    std::optional<std::string> ip = std::nullopt;
    std::optional<std::uint64_t> port = std::nullopt;
    friend bool operator==(const IpConfiguration&, const IpConfiguration&) = default;
};

// Result of checkValidCustomConfigurationString: (valid, terminal type, IP, port, side).
struct CustomConfiguration {
    bool valid = false;
    std::optional<std::string> terminalType = std::nullopt;
    std::optional<std::string> ip = std::nullopt;
    std::optional<std::uint64_t> port = std::nullopt;
    std::optional<int> side = std::nullopt;
    friend bool operator==(const CustomConfiguration&, const CustomConfiguration&) = default;
};

class Pravolt {
  public:
    using Rule = void (*)(Json& previousConfig);

    // A rule in its wrapped form.
    class WrappedRule {
      public:
        constexpr WrappedRule(std::string_view name, Rule rule) : name_(name), rule_(rule) {}
        // Skips a null or empty tree (logging "<name>: Config empty nothing to be done"),
        // otherwise logs "Call config mutator <name>" and runs the rule. Returns `tree`.
        Json& operator()(Json& tree) const;
        std::string_view name() const { return name_; }

      private:
        std::string_view name_;
        Rule rule_;
    };

    // A wrapped rule with the configuration version it brings the tree to.
    struct VersionedRule {
        WrappedRule rule;
        std::string_view version;
    };

    static constexpr std::string_view MIGRATION_LOG_NAME = "Migration";
    static constexpr std::string_view NEW_TEMP_CONTROL_KEY = "ExtensionTemp";

    // The module logger, used by every later log call; null logs nothing. Until set it is the
    // process's logger named "Migration".
    static void setLogger(std::shared_ptr<framework::LoggerLike> logger);
    static const std::shared_ptr<framework::LoggerLike>& logger();

    static constexpr WrappedRule configMutator(std::string_view name, Rule rule) { return {name, rule}; }

    // Stores value under key and logs "<key> set to <value>" (values of secrets hidden).
    // Throws ConfigTreeError when objDict is no section.
    static void setValue(Json& objDict, std::string_view key, Json value);
    // setValue, only when objDict has no entry key at all (a null entry counts as present).
    static void setValueIfNotSet(Json& objDict, std::string_view key, Json value);

    // Text of a value in a log line: texts as they are, True/False/None, numbers and
    // containers in their text forms (framework::valueText); entries of maps whose key names
    // a password, key or secret are hidden.
    static std::string logText(const Json& value);
    // Whether a key names a password, a key or a secret ("ServicePassword", "AuthorizationKey",
    // "ClientSecret"; not "KeyInterpretation" or "TokenReader").
    static bool namesSecret(std::string_view key);

    // Every wrapped rule, in the fixed order, with its configuration version.
    static const std::vector<VersionedRule>& rules();
    // The rules for the migration engine: every rule, for the charge-box configuration. The
    // power-cabinet file is looked up beside the configuration file.
    static framework::MigrationRuleSet ruleSet();
    // The rules for the meter-control unit's own configuration (role METER): only the meter
    // list rule; the others, the move to the distributed layout above all, belong to the
    // charge-box tree.
    static framework::MigrationRuleSet meterRuleSet();

    // --- wrapped rules, in their order
    static Json& migratePricingFrom3_6To3_7(Json& previousConfig);
    static Json& migratePricingFrom3_7To3_8(Json& previousConfig);
    static Json& migrateGPRSFrom3_8To4_0(Json& previousConfig);
    static Json& migrateNetworkFrom3_8To4_0alpha(Json& previousConfig);
    static Json& migrateNetworkTo4_0_0(Json& previousConfig);
    static Json& migrateModusTo4_0_0(Json& previousConfig);
    static Json& migrateServicesTo4_0(Json& previousConfig);
    static Json& migrateDiodeControlTo4_0_0(Json& previousConfig);
    static Json& migrateDiodeControlTo4_0_0InPowerSink(Json& previousConfig);
    static Json& migrateControllerBoardTo4_1_0(Json& previousConfig);
    static Json& migrateControllerBoardPatchTo4_1_0(Json& previousConfig);
    static Json& migrateBaseHatOutputTo4_1_0(Json& previousConfig);
    static Json& migrateBaseHatInputTo4_1_0(Json& previousConfig);
    static Json& migrateDiodeControlTo4_1_0(Json& previousConfig);
    static Json& migrateDiodeControlTo4_1_0_Wenlow(Json& previousConfig);
    static Json& migrateGfdModeTo4_1_0(Json& previousConfig);
    static Json& migrateModemTechnologyTo4_X(Json& previousConfig);
    static Json& migratePlug0ImdDisableTo4_x(Json& previousConfig);
    static Json& migratePlugMeterAddressTo4_X(Json& previousConfig);
    static Json& migratePaymentTerminalConfigTo4_4(Json& config);
    static Json& migrateOstmireMetersType(Json& previousConfig);
    static Json& migrateMaxStackLevel(Json& previousConfig);
    static Json& migrateDM6DeviceType(Json& previousConfig);
    static Json& migrateChademoProtocolNo_4_5_x(Json& previousConfig);
    static Json& migrateToTarn_4_5_x(Json& previousConfig);
    static Json& migrateMarrickPU_4_5_x(Json& previousConfig);
    static Json& migrateOcppKeyInterpretation_4_5_x(Json& previousConfig);

    // --- steps that the rules call (not wrapped)
    static IpConfiguration checkValidIpConfigurationString(const Json& configuration);
    static void migrateRfidAndTokenReaderConfiguration(Json& config, Json& rfidConfig, Json& deviceConfig,
                                                       Json& paymentTerminalConfig);
    static CustomConfiguration checkValidCustomConfigurationString(const Json& configuration);
    static void migrateCustomTerminalSetting(Json& config, const Json& customTerminalSetting, Json& deviceConfig,
                                             Json& terminal0Config, Json& terminal1Config);
    // Each three-field meter text followed by ":" and meterType; texts of another shape are
    // kept unchanged at their position. Empty when meterType does not count as true or no text
    // was converted.
    static Json migrateOstmireMeters(const Json& meters, const Json& meterType);
};

}  // namespace config
