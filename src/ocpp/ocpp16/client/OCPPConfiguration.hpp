#pragma once
// The OCPP client's configuration, read from the configuration store at every use, so a value
// changed meanwhile (by the central system or the service interface) takes effect at once.
//
// Identity and pacing live under "OCPP/ConnectionParameters/", the OCPP 1.6 configuration keys
// (defaultParameters) under "OCPP/ConfigurationParameters/<key>". The heartbeat interval is
// called HeartBeatInterval on the charger and "HeartbeatInterval" toward the central system and
// in the store. The authorization key and how it is read ("hexadecimal" or "utf-8") are
// security parameters, under "OCPP/ConfigurationParameters/SecurityParameters/"; a file that
// holds them only at their former places ("OCPP/ConfigurationParameters/AuthorizationKey",
// "OCPP/ConnectionParameters/KeyInterpretation") is read there until they are written again.
// The modem's identity (imsi, iccid) is kept in memory: it is learnt at run time.

#include "ocpp/ocpp16/client/RindaelConfiguration.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace framework {
class ConfigBase;
}

namespace ocpp {

class OCPPConfiguration : public RindaelConfiguration {
  public:
    using Json = nlohmann::ordered_json;

    static constexpr std::string_view CONNECTION_PARAMETERS = "OCPP/ConnectionParameters/";
    static constexpr std::string_view CONFIGURATION_PARAMETERS = "OCPP/ConfigurationParameters/";
    static constexpr std::string_view AUTHORIZATION_KEY =
        "OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey";
    static constexpr std::string_view KEY_INTERPRETATION =
        "OCPP/ConfigurationParameters/SecurityParameters/KeyInterpretation";
    static constexpr std::string_view FORMER_AUTHORIZATION_KEY =
        "OCPP/ConfigurationParameters/AuthorizationKey";
    static constexpr std::string_view FORMER_KEY_INTERPRETATION =
        "OCPP/ConnectionParameters/KeyInterpretation";

    explicit OCPPConfiguration(framework::ConfigBase& config);

    // --- identity, read by the boot notification and the link
    std::string csAddress() const override;
    std::string chargeBoxIdentity() const override;
    std::string chargePointVendor() const;
    std::string chargePointModel() const;
    std::string chargePointSerialNumber() const;
    std::string chargeBoxSerialNumber() const;
    std::string meterType() const;
    std::string meterSerialNumber() const;
    std::string vendorId() const;
    std::string imsi() const { return imsi_; }
    std::string iccid() const { return iccid_; }
    void setImsi(const std::string& imsi) override { imsi_ = imsi; }
    void setIccid(const std::string& iccid) override { iccid_ = iccid; }

    // --- pacing (seconds; bootRetries a count)
    double bootTimeout() const override;
    int bootRetries() const;
    double maxBootTimeout() const override;
    double reConnectTimeout() const override;

    // --- link
    std::optional<std::string> authorizationKey() const override;
    std::string keyInterpretation() const override;
    double webSocketPingInterval() const override;
    double websocketPingTimeout() const override;
    bool useStrongTLS() const override;
    bool allowLegacyTlsCiphers() const override;

    // --- OCPP 1.6 configuration keys. `key` is the charger's name (HeartBeatInterval,
    // MeterValueSampleInterval, ...); the value as stored (schema default when none), null for an
    // unknown key.
    Json defaultParameter(std::string_view key) const;
    // Integer value of a numeric key: an integer, a whole decimal number or a text of one;
    // `fallback` otherwise.
    long long defaultParameterInt(std::string_view key, long long fallback = 0) const;
    bool defaultParameterBool(std::string_view key, bool fallback = false) const;
    // Signed meter data of a transaction stop: left out ("OmitOcmfTransactions"), and its
    // encoding ("OcmfDataEncoding": "plain" or "base64").
    bool omitOcmfTransactions() const { return defaultParameterBool("OmitOcmfTransactions"); }
    std::string ocmfDataEncoding() const;
    // Stores one entry. Connection parameters ("chargeBoxIdentity") go under
    // ConnectionParameters, the security parameters ("AuthorizationKey", "KeyInterpretation")
    // under SecurityParameters (the former place is dropped), everything else under
    // ConfigurationParameters.
    void setOCPPConfigEntry(const std::string& key, const std::string& value) override;
    void setOCPPConfigEntry(const std::string& key, const Json& value);

    // The store key of an OCPP 1.6 configuration key.
    static std::string configurationKey(std::string_view key);

  private:
    std::string connection(std::string_view name, std::string fallback = {}) const;
    double connectionSeconds(std::string_view name, double fallback) const;

    framework::ConfigBase& config_;
    std::string imsi_;
    std::string iccid_;
};

}  // namespace ocpp
