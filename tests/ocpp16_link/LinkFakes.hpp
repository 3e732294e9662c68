#pragma once
// Fakes of what the central-system link calls on the OCPP controller, protocol client, request
// queue and configuration, plus a recording WebSocket transport and network object.

#include "ocpp/ocpp16/client/OcppJson.hpp"
#include "ocpp/ocpp16/client/RindaelConfiguration.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"
#include "ocpp/ocpp16/client/RindaelProtocolClient.hpp"
#include "ocpp/ocpp16/client/RindaelRequestHandler.hpp"

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "net/WebSocketClientProtocol.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ocpp::testing {

class LineCapture : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    bool contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& l : lines) n += l == text;
        return n;
    }
    std::vector<std::string> lines;
};

class FakeConfiguration : public RindaelConfiguration {
  public:
    std::string csAddress() const override { return CsAddress; }
    std::string chargeBoxIdentity() const override { return identity; }
    std::optional<std::string> authorizationKey() const override { return AuthorizationKey; }
    std::string keyInterpretation() const override { return KeyInterpretation; }
    double webSocketPingInterval() const override { return WebSocketPingInterval; }
    double websocketPingTimeout() const override { return pingTimeout; }
    double bootTimeout() const override { return boot; }
    double reConnectTimeout() const override { return reConnect; }
    double maxBootTimeout() const override { return maxBoot; }
    bool useStrongTLS() const override { return strongTLS; }
    void setOCPPConfigEntry(const std::string& key, const std::string& value) override {
        entries.emplace_back(key, value);
        if (key == "chargeBoxIdentity") identity = value;
        if (key == "AuthorizationKey") AuthorizationKey = value;
    }
    void setImsi(const std::string& v) override { imsi = v; }
    void setIccid(const std::string& v) override { iccid = v; }

    std::string CsAddress = "ws://cs.example.com/ocpp";
    std::string identity = "CP-1";
    std::optional<std::string> AuthorizationKey;
    std::string KeyInterpretation = "utf-8";
    double WebSocketPingInterval = 60;
    double pingTimeout = 10;
    double boot = 20;
    double reConnect = 30;
    double maxBoot = 300;
    bool strongTLS = false;
    std::optional<std::string> imsi, iccid;
    std::vector<std::pair<std::string, std::string>> entries;
};

class FakeRequestHandler : public RindaelRequestHandler {
  public:
    void startRequestHandling() override { calls.push_back("start"); }
    void stopRequestHandling() override { calls.push_back("stop"); }
    void reDispatchOffloadedRequests() override { calls.push_back("reDispatch"); }
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c == what;
        return n;
    }
    std::vector<std::string> calls;
};

class FakeProtocolClient : public RindaelProtocolClient {
  public:
    explicit FakeProtocolClient(FakeRequestHandler& handler) : handler_(handler) {}
    RindaelRequestHandler& requestHandler() override { return handler_; }
    void bootOCPP() override { calls.push_back("boot"); }
    bool bFirstBootDone() const override { return firstBootDone; }
    void sendRequestsOnConnectionEstablished(bool onBoot) override {
        calls.push_back(onBoot ? "sendRequests(onBoot)" : "sendRequests");
    }
    void shutdownOCPP() override { calls.push_back("shutdown"); }
    void linkAnswered() override { calls.push_back("linkAnswered"); }
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c == what;
        return n;
    }

    bool firstBootDone = false;
    std::vector<std::string> calls;

  private:
    FakeRequestHandler& handler_;
};

class FakeController : public RindaelController {
  public:
    std::string ocppVersion() const override { return version; }
    std::shared_ptr<framework::LoggerLike> logger() const override { return log; }
    bool debugLog() const override { return debug; }
    const OcppJsonProtocol::ActionHandlers& actionHandlers() const override { return handlers; }
    RindaelConfiguration& ocppConfiguration() override { return configuration; }
    std::string ocppControllerState() const override { return state; }
    void setOCPPControllerState(std::string_view newState) override {
        requestedStates.emplace_back(newState);
        state = newState;
    }
    RindaelRequestHandler& requestHandler() override { return queue; }
    std::vector<security::X509Certificate> centralSystemRootCertificates() const override {
        return roots;
    }

    std::string version = std::string(VERSION_16_JSON);
    std::shared_ptr<framework::Logger> log = framework::getLogger("RindaelTest");
    bool debug = false;
    OcppJsonProtocol::ActionHandlers handlers;
    FakeConfiguration configuration;
    std::string state = std::string(INIT);
    std::vector<std::string> requestedStates;
    FakeRequestHandler queue;
    std::vector<security::X509Certificate> roots;
};

// Records what a protocol instance sends.
class FakeTransport : public net::WebSocketClientProtocol::Transport {
  public:
    void sendMessage(std::string payload, bool) override { sent.push_back(std::move(payload)); }
    void sendClose(std::optional<int> code, std::string reason) override {
        closes.emplace_back(code, std::move(reason));
        open = false;
    }
    void dropConnection() override {
        ++drops;
        open = false;
    }
    bool isOpen() const override { return open; }
    // Answered at once with `answerProbes`; held in `probes` while it is none.
    void probe(double timeout, std::function<void(bool)> done) override {
        probeTimeouts.push_back(timeout);
        if (answerProbes) {
            done(*answerProbes);
            return;
        }
        probes.push_back(std::move(done));
    }

    std::optional<bool> answerProbes = false;
    std::vector<std::function<void(bool)>> probes;
    std::vector<double> probeTimeouts;
    bool open = true;
    std::vector<std::string> sent;
    std::vector<std::pair<std::optional<int>, std::string>> closes;
    int drops = 0;
};

// The network object with sends recorded; the test fires their deferred results.
class FakeOcppJson : public OcppJson {
  public:
    using OcppJson::OcppJson;
    void send(const MessagePtr& message, framework::Deferred dConnection) override {
        sends.emplace_back(message, dConnection);
    }
    void setDisrupt(bool flag) override { disrupts.push_back(flag); }

    std::vector<std::pair<MessagePtr, framework::Deferred>> sends;
    std::vector<bool> disrupts;
};

}  // namespace ocpp::testing
