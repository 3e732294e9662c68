#include "processes/Dcms.hpp"

#include "energymetering/meters/ACEnergyMeter.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/logging/Logger.hpp"
#include "net/TlsClientContext.hpp"
#include "security/Nimbrel.hpp"
#include "net/WebSocketClientProtocol.hpp"
#include "net/WebSocketProtocolType.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace processes {

using Json = nlohmann::ordered_json;

// The protocol instances of the link report to this shared state; the client outlives none of
// them by reference.
struct DcmsClient::Link : net::WebSocketProtocolType {
    struct Protocol : net::WebSocketClientProtocol {
        explicit Protocol(std::weak_ptr<Link> link) : link_(std::move(link)) {}
        void onOpen() override {
            if (auto link = link_.lock()) link->opened(std::static_pointer_cast<Protocol>(shared_from_this()));
        }
        void onMessage(const std::string& payload, bool) override {
            if (auto link = link_.lock()) link->logger->info("DCMS server: %s", payload.substr(0, 512));
        }
        void onClose(bool, std::optional<int>, const std::string&) override {
            if (auto link = link_.lock()) link->closed(this);
        }
        std::weak_ptr<Link> link_;
    };

    std::shared_ptr<net::WebSocketClientProtocol> buildProtocol() override {
        return std::make_shared<Protocol>(std::weak_ptr<Link>(std::static_pointer_cast<Link>(self.lock())));
    }
    void opened(std::shared_ptr<Protocol> protocol) {
        open = std::move(protocol);
        logger->info("Connected to the consumption management server");
    }
    void closed(Protocol* protocol) {
        if (open.get() != protocol) return;
        open.reset();
        logger->warning("Connection to the consumption management server lost");
    }

    std::weak_ptr<net::WebSocketProtocolType> self;
    std::shared_ptr<framework::Logger> logger;
    std::shared_ptr<Protocol> open;
};

DcmsClient::DcmsClient(framework::Loop& reactor, DcmsClientSettings settings)
    : settings_(std::move(settings)), eventLogger_(framework::getLogger(EVENT_LOGGER_NAME)) {
    request_.consumerId = settings_.consumerId;
    request_.energy = {{std::string(utils::SyslogHeartbeat::ENERGY), 0.0},
                       {std::string(utils::SyslogHeartbeat::ENERGY_EXPORT), 0.0}};
    link_ = std::make_shared<Link>();
    link_->self = link_;
    link_->logger = eventLogger_;
    const std::string url = settings_.centralSystemURL.is_string() ? settings_.centralSystemURL.get<std::string>() : "";
    try {
        factory_ = std::make_unique<net::WebSocketReconnectingClientFactory>(reactor, url);
    } catch (const std::invalid_argument& e) {
        eventLogger_->error("No consumption management link: server address '%s' unusable (%s)", url, e.what());
        return;
    }
    factory_->protocol = link_;
    factory_->maxDelay = 30.0;
    factory_->setProtocolOptions({.autoPingInterval = 30.0, .autoPingTimeout = 10.0});
    std::shared_ptr<const net::TlsClientContext> tls;
    if (factory_->isSecure()) tls = security::Nimbrel(factory_->host()).getCertifiedSSLContext();
    factory_->connect(std::move(tls), 10.0);
}

DcmsClient::~DcmsClient() {
    if (factory_) factory_->stopTrying();
}

bool DcmsClient::centralSystem() const { return link_->open != nullptr; }

void DcmsClient::updateRequest(DcmsRequest request) {
    request_ = std::move(request);
    if (!link_->open) return;
    Json energy = Json::object();
    for (const auto& [key, value] : request_.energy) energy[key] = value;
    const Json frame = {{"consumerId", request_.consumerId},
                        {"state", request_.state},
                        {"presentConsumption", request_.presentConsumption},
                        {"energy", std::move(energy)},
                        {"manufacturer", settings_.manufacturer},
                        {"zarvelVersion", settings_.zarvelVersion},
                        {"protocolVersion", settings_.protocolVersion}};
    link_->open->sendMessage(frame.dump());
    ++sent_;
}

// ---- uplink

ModbusDCMSUplink::ModbusDCMSUplink(std::shared_ptr<utils::Wendrik> client,
                                   std::shared_ptr<energymetering::ACEnergyMeter> meter, std::string name,
                                   bool decremental)
    : client_(std::move(client)), meter_(std::move(meter)), read_(client_->subscribeDataEvent()),
      name_(std::move(name)), decremental_(decremental) {
    client_->startAutoFetching();
}

ModbusDCMSUplink::~ModbusDCMSUplink() { client_->stopAutoFetching(); }

utils::ConnectionState ModbusDCMSUplink::connectionState() const { return client_->clientState; }

bool ModbusDCMSUplink::newReading() {
    if (!read_->is_set()) return false;
    read_->clear();
    return true;
}

std::optional<double> ModbusDCMSUplink::readingAt() const { return client_->lastCompletePassAt(); }

double ModbusDCMSUplink::readingMaxAge() const {
    return std::max(DCMSAccumulator::READING_MAX_AGE,
                    2.0 * (utils::Garvest::LOOP_INTERVAL_OPERATION + client_->lastCompletePassDuration()));
}

std::array<double, 3> ModbusDCMSUplink::presentPower() const { return meter_->getActivePower(); }

double ModbusDCMSUplink::energyImport() const {
    const auto e = meter_->getActiveEnergyImport();
    return e[0] + e[1] + e[2];
}

double ModbusDCMSUplink::energyExport() const {
    const auto e = meter_->getActiveEnergyExport();
    return e[0] + e[1] + e[2];
}

// ---- accumulator

DCMSAccumulator::DCMSAccumulator(framework::Loop& loop, DcmsClient& dcms,
                                 const std::vector<std::unique_ptr<ModbusDCMSUplink>>& uplinks,
                                 const Json& filterSize, const Json& fallbackPower)
    : loop_(loop), dcms_(dcms), uplinks_(uplinks) {
    if (filterSize.is_number() && filterSize.get<double>() >= 1)
        filterSize_ = static_cast<std::size_t>(std::min(filterSize.get<double>(), 3600.0));
    if (fallbackPower.is_number() && std::isfinite(fallbackPower.get<double>()))
        fallbackPower_ = fallbackPower.get<double>();
    schedule();
}

DCMSAccumulator::~DCMSAccumulator() { timer_.cancel(); }

void DCMSAccumulator::schedule() {
    timer_ = loop_.callLater(SEND_INTERVAL, [this] {
        schedule();
        pass();
    });
}

std::optional<DCMSAccumulator::Reading> DCMSAccumulator::readingOf(const ModbusDCMSUplink& uplink) {
    const Reading reading{.power = uplink.presentPower(),
                          .energyImport = uplink.energyImport(),
                          .energyExport = uplink.energyExport()};
    const auto energyOk = [](double wh) { return std::isfinite(wh) && wh >= 0.0; };
    const auto powerOk = [](double w) { return std::isfinite(w) && std::abs(w) <= MAX_PHASE_POWER; };
    if (!energyOk(reading.energyImport) || !energyOk(reading.energyExport) ||
        !std::all_of(reading.power.begin(), reading.power.end(), powerOk))
        return std::nullopt;
    return reading;
}

void DCMSAccumulator::pass() {
    const double now = loop_.monotonic();
    // A meter in a connection error, or silent for longer than its reading's age bound.
    bool silent = false;
    bool unread = false;
    std::array<double, 3> power{0.0, 0.0, 0.0};
    double energy = 0.0;
    double energyExport = 0.0;
    for (const auto& uplink : uplinks_) {
        const double sign = uplink->decremental() ? -1.0 : 1.0;
        if (uplink->connectionState() == utils::ConnectionState::CONNECTION_ERROR)
            silent = true;
        // The registers hold the meter's values only once it answered. What is no reading
        // leaves the meter unread until a reading comes; its energy stays its last one.
        if (uplink->newReading()) {
            if (auto reading = readingOf(*uplink)) {
                lastReadings_.insert_or_assign(
                    uplink.get(), Known{*reading, uplink->readingAt().value_or(now), true});
            } else if (auto known = lastReadings_.find(uplink.get()); known != lastReadings_.end()) {
                // It answered, with what is no reading.
                known->second.fresh = false;
                known->second.at = uplink->readingAt().value_or(now);
            }
        }
        const auto known = lastReadings_.find(uplink.get());
        if (known == lastReadings_.end()) {
            unread = true;
            continue;
        }
        energy += sign * known->second.reading.energyImport;
        energyExport += sign * known->second.reading.energyExport;
        // Silent since: its power is no longer what the meter measures.
        if (now - known->second.at > uplink->readingMaxAge()) {
            silent = true;
            continue;
        }
        if (!known->second.fresh) {
            unread = true;
            continue;
        }
        for (std::size_t i = 0; i < 3; ++i) power[i] += sign * known->second.reading.power[i];
    }
    DcmsRequest request;
    request.consumerId = dcms_.settings().consumerId;
    request.energy = {{std::string(utils::SyslogHeartbeat::ENERGY), energy},
                      {std::string(utils::SyslogHeartbeat::ENERGY_EXPORT), energyExport}};
    if (silent || unread) {
        request.state = silent ? "FALLBACK" : "STARTING";
        request.presentConsumption.assign(3, fallbackPower_ / 3.0);
    } else {
        readings_.push_back(power);
        while (readings_.size() > filterSize_) readings_.pop_front();
        std::array<double, 3> mean{0.0, 0.0, 0.0};
        for (const auto& r : readings_)
            for (std::size_t i = 0; i < 3; ++i) mean[i] += r[i];
        for (auto& m : mean) m /= static_cast<double>(readings_.size());
        request.state = "RUNNING";
        request.presentConsumption.assign(mean.begin(), mean.end());
    }
    dcms_.updateRequest(std::move(request));
}

}  // namespace processes
