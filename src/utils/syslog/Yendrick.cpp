/*
 * Forwards heartbeat messages from the router to a remote log server over the transport chosen by
 * protocolName_. The constructor builds the transport and then registers sendMsg, which formats
 * the text and either queues it as GELF or sends it as a datagram. For GELF, gelfProtocol_ is the
 * instance that currently collects messages, and a new connection's instance replaces it and takes
 * over its backlog. For UDP, a failed send tears the transport down and builds it again.
 */
#include "utils/syslog/Yendrick.hpp"

#include "utils/syslog/TCPGelfProtocol.hpp"
#include "utils/syslog/TCPGraylogFactory.hpp"
#include "utils/syslog/UDPPlainTextProtocol.hpp"

#include "framework/async/Deferred.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"
#include "security/Nimbrel.hpp"

#include <fmt/format.h>

namespace utils {

Yendrick::Yendrick(framework::Loop& reactor, framework::Router& router, std::string server,
                   std::uint16_t port, std::string protocolName, SystemType system)
    : protocolName_(std::move(protocolName)),
      reactor_(reactor),
      server_(std::move(server)),
      port_(port),
      systemType_(system),
      router_(router),
      alive_(std::make_shared<bool>(true)) {
    _initSyslogProtocol();
    router_.registerHandler<SyslogHeartbeatMsg>(
        [this, alive = std::weak_ptr<bool>(alive_)](const SyslogHeartbeatMsg& msg) {
            // The registered handler can outlast this object; alive_ expires with it and turns
            // later messages into no-ops.
            if (alive.lock()) sendMsg(msg);
        });
}

Yendrick::~Yendrick() = default;

void Yendrick::_initSyslogProtocol() {
    if (protocolName_ != GELFTCP && protocolName_ != GELFTCP_TLS && protocolName_ != UDP) return;
    // A setting the transport cannot use turns remote logging off; the process and its local
    // logs go on.
    const auto refuse = [this](const std::string& reason) {
        // _connect may have stored some of these before it threw, so all three are dropped.
        factory_.reset();
        gelfProtocol_.reset();
        udpProtocol_.reset();
        framework::logToWarnings(std::string("Remote logging off: ") + std::string(HOST_KEY) + " '" +
                                 framework::OutsideLog::peerText(server_) + "' refused (" +
                                 framework::OutsideLog::peerText(reason, 200) + "); logging goes on locally");
    };
    if (server_.empty()) return refuse("no host");
    try {
        _connect();
    } catch (const std::exception& e) {
        refuse(e.what());
    }
}

void Yendrick::_connect() {
    if (protocolName_ == GELFTCP || protocolName_ == GELFTCP_TLS) {
        // Collects heartbeats until the first connection brings its own instance.
        gelfProtocol_ = std::make_shared<TCPGelfProtocol>(reactor_);
        TCPGraylogFactoryOptions options{
            .callback =
                [this](std::shared_ptr<TCPGelfProtocol> p) { getProtocolInstance(std::move(p)); },
            .enableConnectionReset = systemType_ == SystemType::POWER_SINK_CONTROL};
        factory_ = std::make_unique<TCPGraylogFactory>(reactor_, std::move(options));
        if (protocolName_ == GELFTCP_TLS) {
            security::Nimbrel manager(server_);
            factory_->connectSSL(server_, port_, manager.getCertifiedSSLContext());
        } else {
            framework::logToWarnings("Using non-encrypted connection to Graylog server.");
            factory_->connectTCP(server_, port_);
        }
    } else if (protocolName_ == UDP) {
        udpProtocol_ = std::make_unique<UDPPlainTextProtocol>(reactor_, server_, port_);
        udpProtocol_->listenUDP(0);
    }
}

void Yendrick::getProtocolInstance(std::shared_ptr<TCPGelfProtocol> protocol) {
    // Frames left from the previous connection, or queued before the first, move over in order
    // along with the warned flag, so one outage is not warned about twice.
    if (gelfProtocol_ && gelfProtocol_ != protocol) {
        protocol->buffer = std::move(gelfProtocol_->buffer);
        // A moved-from deque has no specified content, so the old buffer is set to empty
        // explicitly.
        gelfProtocol_->buffer = {};
    }
    // On the factory's path serve has not set onQueued yet, so the call below is skipped and serve
    // finds the frames itself.
    gelfProtocol_ = std::move(protocol);
    // Whatever was taken over goes out now.
    if (!gelfProtocol_->buffer.frames.empty() && gelfProtocol_->onQueued) gelfProtocol_->onQueued();
}

std::string Yendrick::heartbeatText(const SyslogHeartbeatMsg& msg) {
    std::string text = fmt::format("{} {}\n{}\nTime: {}\nRunning: {:.2f}\nVersion: {}\n{}",
                                   msg.role, msg.deviceName, msg.message, msg.timestamp,
                                   msg.runningTime, msg.version, msg.location);
    if (framework::isTruthy(msg.sessionID))
        text += fmt::format("\nSID: {}", framework::valueText(msg.sessionID));
    return text;
}

void Yendrick::sendMsg(const SyslogHeartbeatMsg& msg) {
    const std::string text = heartbeatText(msg);
    // Matches both GELF names, "GELFTCP" and "GELFTCP with TLS"; without a transport the message
    // is dropped.
    if (protocolName_.find(GELF) != std::string::npos) {
        if (gelfProtocol_) gelfProtocol_->log_message(text, msg.role, msg.deviceName);
        return;
    }
    if (!udpProtocol_) return;
    try {
        udpProtocol_->send_to_graylog(text);
    } catch (const std::exception&) {
        const framework::Failure failure = framework::Failure::current();
        framework::logToWarnings("! " + failure.type() + " " +
                                 framework::OutsideLog::peerText(failure.what(), 200) +
                                 " caught in Yendrick, do UDP reconnect!");
        udpProtocol_->stopProtocol();
        udpProtocol_.reset();
        // Rebuilding opens a new socket and, for a host name, looks the address up again. The
        // heartbeat that failed is not resent.
        _initSyslogProtocol();
    }
}

}  // namespace utils
