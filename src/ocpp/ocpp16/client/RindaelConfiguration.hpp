#pragma once
// What the central-system link reads and writes of the OCPP configuration object. Durations
// are seconds. Values are read at each call, so values written meanwhile are used.

#include <optional>
#include <string>

namespace ocpp {

class RindaelConfiguration {
  public:
    virtual ~RindaelConfiguration() = default;

    virtual std::string csAddress() const = 0;
    virtual std::string chargeBoxIdentity() const = 0;
    // defaultParameters: the Basic-authentication key (a secret), how to read it
    // ("hexadecimal" or "utf-8") and the keep-alive ping interval.
    virtual std::optional<std::string> authorizationKey() const = 0;
    virtual std::string keyInterpretation() const = 0;
    virtual double webSocketPingInterval() const = 0;
    virtual double websocketPingTimeout() const = 0;
    virtual double bootTimeout() const = 0;
    virtual double reConnectTimeout() const = 0;
    virtual double maxBootTimeout() const = 0;
    virtual bool useStrongTLS() const = 0;
    // The default TLS context also offers CBC-SHA1 and static-RSA suites (old central systems).
    virtual bool allowLegacyTlsCiphers() const { return false; }

    // "chargeBoxIdentity", "AuthorizationKey".
    virtual void setOCPPConfigEntry(const std::string& key, const std::string& value) = 0;
    virtual void setImsi(const std::string& imsi) = 0;
    virtual void setIccid(const std::string& iccid) = 0;
};

}  // namespace ocpp
