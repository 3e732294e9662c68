// Payment terminal and token reader rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/Utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace config {

namespace {

// Moves the settings of the RFID section to payment terminal, token reader and authentication
// settings. paymentTerminalConfigTo4_4 prepares the target sections, copies the simple values and
// passes the rest to migrateRfidAndTokenReaderConfiguration. That sorts RFID/Type into terminal,
// token reader or Custom, and Custom entries go one at a time to migrateCustomTerminalSetting. The
// two check functions split colon-separated text and return an invalid result instead of throwing;
// such entries are logged and skipped. Writes go through setValueIfNotSet, so the first value wins
// and the "None" defaults have to come last.
constexpr std::array<std::string_view, 4> kPaymentTerminalTypes = {"Payter-Apollo-Series", "Payter-P6X-Series",
                                                                   "CloudTerminal", "None"};
constexpr std::array<std::string_view, 2> kTokenReaderTypes = {"TWN3-MultiISO", "SL025B"};
constexpr std::string_view kCustom = "Custom";

template <std::size_t N>
bool isTextAmong(const Json& value, const std::array<std::string_view, N>& words) {
    // A value that is not text counts as not found; without this test get_ref would throw.
    return value.is_string() &&
           std::find(words.begin(), words.end(), value.get_ref<const std::string&>()) != words.end();
}
template <std::size_t N>
bool isWordAmong(std::string_view value, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// Keeps empty fields and trims nothing: "a::b" gives "a", "" and "b", and n colons give n + 1
// parts. The parts are views into `text`, so that text must outlive them.
std::vector<std::string_view> splitColons(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(':', start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Decimal value of one or more digits 0-9; none for anything else (and beyond 64 bits).
std::optional<std::uint64_t> digitsValue(std::string_view text) {
    // Signs and spaces are refused as well, so "+5" and " 80" give no value, while "0080" gives
    // 80.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A value that was not given becomes JSON null.
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }
Json optionalNumber(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(); }

// The entries of RFID/Parameter: list elements, or the characters of a text.
std::vector<Json> parameterEntries(const Json& parameter) {
    // The entries are copies, so they stay usable while the tree is being changed.
    std::vector<Json> entries;
    if (parameter.is_array()) {
        entries.assign(parameter.begin(), parameter.end());
    } else if (parameter.is_string()) {
        const auto& text = parameter.get_ref<const std::string&>();
        // Splits by character, not by byte, so a multi-byte character stays whole. The text
        // "host:80" gives seven entries starting with "h", and is therefore not read as one
        // address by the caller.
        for (std::size_t pos = 0; pos < text.size();) {
            const auto c = framework::decodeUtf8(text, pos);
            entries.emplace_back(text.substr(pos, c.length));
            pos += c.length;
        }
    } else {
        throw ConfigTreeError(std::string("RFID/Parameter is neither a list nor a text but ") + parameter.type_name(),
                              "RFID/Parameter");
    }
    return entries;
}

void warnInvalidCustomString(const Json& setting) {
    pravolt::logWarning("The custom terminal configuration '" + Pravolt::logText(setting) +
                        "' in RFID/Parameter is not valid and has not been migrated. It was not valid before "
                        "either and thus behaviour should not change.");
}

}  // namespace

// Accepts exactly one colon with text before it and digits after it: "host:80" gives ip "host" and
// port 80. An address that contains colons itself has too many parts and is invalid.
IpConfiguration Pravolt::checkValidIpConfigurationString(const Json& configuration) {
    if (!configuration.is_string()) return {};
    const auto parts = splitColons(configuration.get_ref<const std::string&>());
    if (parts.size() != 2) return {};
    const auto port = digitsValue(parts[1]);
    if (parts[0].empty() || !port) return {};
    // The parts are views into the configuration, so the result takes its own copy of the text.
    return {.valid = true, .ip = std::string(parts[0]), .port = port};
}

// Expects four fields: type, IP, port and side. "CloudTerminal:host:80:1" fills all of them, and
// "SL025B:::0" is valid with neither IP nor port. The type is not compared with known names here;
// that is left to the caller.
CustomConfiguration Pravolt::checkValidCustomConfigurationString(const Json& configuration) {
    if (!configuration.is_string()) return {};
    const auto parts = splitColons(configuration.get_ref<const std::string&>());
    if (parts.size() != 4) return {};
    std::optional<std::uint64_t> port;
    // An empty port field means not given, but a port that is not a number makes the whole entry
    // invalid.
    if (!parts[2].empty()) {
        port = digitsValue(parts[2]);
        if (!port) return {};
    }
    const auto side = digitsValue(parts[3]);
    // The side has no default: an empty field or a value above 1 makes the entry invalid.
    if (!side || *side > 1) return {};
    return {.valid = true,
            .terminalType = std::string(parts[0]),
            .ip = parts[1].empty() ? std::nullopt : std::optional<std::string>(parts[1]),
            .port = port,
            .side = static_cast<int>(*side)};
}

// Applies one Custom entry to either a terminal or the token reader. A well-formed entry whose
// type is in neither list writes nothing and logs nothing.
void Pravolt::migrateCustomTerminalSetting(Json& config, const Json& customTerminalSetting, Json& deviceConfig,
                                           Json& terminal0Config, Json& terminal1Config) {
    const auto parsed = checkValidCustomConfigurationString(customTerminalSetting);
    if (!parsed.valid) {
        warnInvalidCustomString(customTerminalSetting);
        return;
    }
    // A valid result always carries a type, so it can be read without a further check.
    const std::string& type = *parsed.terminalType;
    if (isWordAmong(type, kPaymentTerminalTypes)) {
        // The side picks the target: 0 is Terminal0 and 1 is Terminal1.
        Json& terminal = parsed.side == 0 ? terminal0Config : terminal1Config;
        setValueIfNotSet(terminal, "Type", type);
        setValueIfNotSet(terminal, "IP", optionalText(parsed.ip));
        setValueIfNotSet(terminal, "Port", optionalNumber(parsed.port));
    } else if (isWordAmong(type, kTokenReaderTypes)) {
        setValueIfNotSet(deviceConfig, "TokenReader", type);
        // The reader type has already been taken over at this point; just the IP and port are
        // dropped.
        if (parsed.ip || parsed.port) {
            pravolt::logWarning("IP or port was set in the custom token reader configuration '" +
                                logText(customTerminalSetting) +
                                "' in RFID/Parameter, which is not valid as only one token reader can be "
                                "connected per board. It has been ignored.");
        }
        // The side affects nothing but the log message, since there is a single TokenReader
        // setting for the device.
        if (parsed.side != 0) {
            // The conditional yields a temporary, either a copy of the section or an empty map,
            // and the reference keeps it alive to the end of the block.
            const Json& userInterface = config.contains("UserInterface") && !config["UserInterface"].is_null()
                                            ? pravolt::requireSection(config["UserInterface"], "UserInterface")
                                            : Json::object();
            const Json& mode = pravolt::get(userInterface, "UserInterfaceMode");
            // An absent mode is treated as single-sided. A mode that is present but null goes to
            // the error branch.
            if (!userInterface.contains("UserInterfaceMode") || mode == "SingleUserInterface") {
                pravolt::logInfo("The side of the token reader was not 0. For a single-sided charger this is "
                                 "irrelevant and has been ignored.");
            } else {
                pravolt::logError("The side of the token reader was not 0 (aka Front) and this configuration is "
                                  "for a double sided charger. This is not supported and the token reader is put "
                                  "to side 0 (aka Front).");
            }
        }
    }
}

void Pravolt::migrateRfidAndTokenReaderConfiguration(Json& config, Json& rfidConfig, Json& deviceConfig,
                                                     Json& paymentTerminalConfig) {
    const Json type = pravolt::get(rfidConfig, "Type");
    // Both entries are added before the references below are taken, because adding Terminal1 may
    // move Terminal0.
    setValueIfNotSet(paymentTerminalConfig, "Terminal0", Json::object());
    setValueIfNotSet(paymentTerminalConfig, "Terminal1", Json::object());
    Json& terminal0 = pravolt::requireSectionForWrite(paymentTerminalConfig["Terminal0"], "PaymentTerminal/Terminal0");
    Json& terminal1 = pravolt::requireSectionForWrite(paymentTerminalConfig["Terminal1"], "PaymentTerminal/Terminal1");
    const std::string typeText = logText(type);

    // "None" is in the terminal list too, so it takes this branch and its parameter is examined as
    // well.
    if (isTextAmong(type, kPaymentTerminalTypes)) {
        setValueIfNotSet(terminal0, "Type", type);
        const Json& parameter = pravolt::get(rfidConfig, "Parameter");
        if (framework::isTruthy(parameter)) {
            const auto entries = parameterEntries(parameter);
            // Extra entries cause a warning but do not stop the migration; the first one is still
            // used.
            if (entries.size() > 1) {
                pravolt::logWarning("The terminal configuration '" + logText(parameter) +
                                    "' in RFID/Parameter for terminal type " + typeText +
                                    " has several parameters. This has never been supported and all but the first "
                                    "configuration is ignored.");
            }
            // The parameter counted as true and is a list or a text, so there is at least one
            // entry.
            const auto parsed = checkValidIpConfigurationString(entries.front());
            if (parsed.valid) {
                // A valid result always has both IP and port, so neither dereference can hit an
                // empty value.
                setValueIfNotSet(terminal0, "IP", *parsed.ip);
                setValueIfNotSet(terminal0, "Port", *parsed.port);
            } else {
                pravolt::logWarning("The terminal configuration '" + logText(entries.front()) +
                                    "' in RFID/Parameter for terminal type " + typeText +
                                    " is not a valid IP and port and has not been migrated. It was not valid before "
                                    "either and thus behaviour should not change.");
            }
        }
    } else if (isTextAmong(type, kTokenReaderTypes)) {
        setValueIfNotSet(deviceConfig, "TokenReader", type);
    } else if (type.is_string() && type.get_ref<const std::string&>() == kCustom) {
        const bool present = rfidConfig.contains("Parameter");
        const Json& parameter = pravolt::get(rfidConfig, "Parameter");
        // An absent Parameter is passed over silently, while one that is present but null gets the
        // warning below.
        if (!present || parameter.is_array()) {
            if (present) {
                for (const auto& entry : parameter) {
                    // List order matters: when two entries name a terminal for the same side, the
                    // values of the earlier one stay.
                    migrateCustomTerminalSetting(config, entry, deviceConfig, terminal0, terminal1);
                }
            }
        } else {
            pravolt::logWarning("RFID/Parameter is expected to be a list, but got '" + logText(parameter) +
                                "' instead. Not migrating the custom configuration.");
        }
    }
    // These defaults fill whatever is still open. Set any earlier, they would block the migrated
    // values.
    setValueIfNotSet(deviceConfig, "TokenReader", "None");
    setValueIfNotSet(terminal0, "Type", "None");
    setValueIfNotSet(terminal1, "Type", "None");
}

namespace pravolt::rules {

void paymentTerminalConfigTo4_4(Json& config) {
    requireSectionForWrite(config, "the configuration");
    // The three sections are created first: adding them to the tree may move its other
    // sections, so no reference into the tree is taken before.
    for (const auto* name : {"Authentication", "Device", "PaymentTerminal"}) {
        Pravolt::setValueIfNotSet(config, name, Json::object());
    }
    Json& authentication = requireSectionForWrite(config["Authentication"], "Authentication");
    Json& device = requireSectionForWrite(config["Device"], "Device");
    Json& paymentTerminal = requireSectionForWrite(config["PaymentTerminal"], "PaymentTerminal");
    Json emptyRfid = Json::object();
    // A missing or empty RFID section is replaced by a local empty map, so no RFID entry is added
    // to the tree and the `contains` checks below find nothing to migrate.
    Json& rfid = isMissingOrEmpty(get(config, "RFID")) ? emptyRfid : requireSectionForWrite(config["RFID"], "RFID");

    // Tests for the key alone, so an empty or null whitelist is passed on too.
    if (rfid.contains("Whitelist")) Pravolt::setValueIfNotSet(authentication, "TokenWhitelist", rfid["Whitelist"]);

    if (!isMissingOrEmpty(get(authentication, "AllowedAuthMethods"))) {
        Json& methods = requireSectionForWrite(authentication["AllowedAuthMethods"], "Authentication/AllowedAuthMethods");
        // The new Token entry is added beside the RFID entry, which stays.
        if (methods.contains("RFID")) Pravolt::setValueIfNotSet(methods, "Token", methods["RFID"]);
    }
    if (rfid.contains("TerminalDisplayText")) {
        // Set as a whole section: when PayterP6X already exists, the display text is not merged
        // into it.
        Pravolt::setValueIfNotSet(paymentTerminal, "PayterP6X", Json{{"DisplayText", rfid["TerminalDisplayText"]}});
    }
    // One missing target is enough to run the migration. Targets that are already there keep their
    // values, because the writes behind this call do not replace them.
    if (rfid.contains("Type") &&
        !(device.contains("TokenReader") && paymentTerminal.contains("Terminal0") && paymentTerminal.contains("Terminal1"))) {
        Pravolt::migrateRfidAndTokenReaderConfiguration(config, rfid, device, paymentTerminal);
    }
}

}  // namespace pravolt::rules

}  // namespace config
