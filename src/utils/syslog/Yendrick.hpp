#pragma once
// Remote log client: sends each SyslogHeartbeatMsg of the process's router to a remote log
// server as GELF over TCP ("GELFTCP"), GELF over TCP with TLS ("GELFTCP with TLS", verified
// against the platform's authorities and the server name) or plain text datagrams ("UDP").
// Any other protocol name builds no transport and heartbeats are dropped.

#include "utils/syslog/SyslogHeartbeatMsg.hpp"
#include "utils/syslog/SystemType.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace framework {
class Loop;
class Router;
}  // namespace framework

namespace utils {

class TCPGelfProtocol;
class TCPGraylogFactory;
class UDPPlainTextProtocol;

class Yendrick {
  public:
    static constexpr std::string_view GELF = "GELF";
    static constexpr std::string_view GELFTCP = "GELFTCP";
    static constexpr std::string_view GELFTCP_TLS = "GELFTCP with TLS";
    static constexpr std::string_view UDP = "UDP";
    // The setting of the server's host.
    static constexpr std::string_view HOST_KEY = "System/Syslog/Host";

    // Builds the transport for `protocolName` (connecting at once) and registers sendMsg for
    // SyslogHeartbeatMsg on `router`. A server the transport cannot use (none, or one it
    // refuses) builds no transport and says so in the warnings log; it never throws for it.
    Yendrick(framework::Loop& reactor, framework::Router& router, std::string server,
             std::uint16_t port, std::string protocolName, SystemType system);
    ~Yendrick();
    Yendrick(const Yendrick&) = delete;
    Yendrick& operator=(const Yendrick&) = delete;

    void sendMsg(const SyslogHeartbeatMsg& msg);
    // The GELF factory's callback for each new connection's protocol instance.
    void getProtocolInstance(std::shared_ptr<TCPGelfProtocol> protocol);

    // The heartbeat's text: six lines (seven with a session id).
    static std::string heartbeatText(const SyslogHeartbeatMsg& msg);

    const std::string& protocolName() const { return protocolName_; }
    const std::string& server() const { return server_; }
    std::uint16_t port() const { return port_; }
    // The transport objects (none when the name builds no transport); for diagnostics and tests.
    TCPGraylogFactory* factory() const { return factory_.get(); }
    TCPGelfProtocol* gelfProtocol() const { return gelfProtocol_.get(); }
    UDPPlainTextProtocol* udpProtocol() const { return udpProtocol_.get(); }

  private:
    void _initSyslogProtocol();
    void _connect();

    std::string protocolName_;
    framework::Loop& reactor_;
    std::string server_;
    std::uint16_t port_;
    SystemType systemType_;
    framework::Router& router_;
    std::shared_ptr<TCPGelfProtocol> gelfProtocol_;
    std::unique_ptr<UDPPlainTextProtocol> udpProtocol_;
    std::unique_ptr<TCPGraylogFactory> factory_;
    std::shared_ptr<bool> alive_;
};

}  // namespace utils
