#pragma once
// One client WebSocket connection as its protocol sees it. The reconnecting client factory
// builds one instance per connection attempt (once the TCP connection is up), calls onOpen when
// the opening handshake has completed, onMessage for every message and onClose exactly once
// when the connection ends or the attempt fails after TCP was up. All calls run on the loop.
//
// The instance sends through its transport: sendMessage and sendClose queue and return at
// once; what is sent while the connection is not open is dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace framework {
class LoggerLike;
}

namespace net {

class WebSocketClientProtocol : public std::enable_shared_from_this<WebSocketClientProtocol> {
  public:
    // What an instance sends through: the factory's connection, or a fake in tests.
    class Transport {
      public:
        virtual ~Transport() = default;
        virtual void sendMessage(std::string payload, bool isBinary) = 0;
        virtual void sendClose(std::optional<int> code, std::string reason) = 0;
        virtual void dropConnection() = 0;
        virtual bool isOpen() const = 0;
        // Whether the peer still answers: a ping, `done(true)` at its pong within `timeout`
        // seconds, `done(false)` when none comes, the connection ends or cannot be probed
        // (the default). `done` runs once, on the loop, possibly before this returns.
        virtual void probe(double /*timeout*/, std::function<void(bool)> done) { done(false); }
    };

    // Facts about the connection, given when the instance is attached.
    struct ConnectionInfo {
        // The subprotocol the server selected; empty when none.
        std::string selectedProtocol = {};
        std::string peer = {};
        // Whether the owner asked for every frame to be logged (the protocol decides how).
        bool logFrames = false;
        std::shared_ptr<framework::LoggerLike> logger = nullptr;
    };

    virtual ~WebSocketClientProtocol();

    virtual void onOpen() {}
    virtual void onMessage(const std::string& /*payload*/, bool /*isBinary*/) {}
    // `code`: the close code the server sent (none when the connection was dropped or failed).
    virtual void onClose(bool /*wasClean*/, std::optional<int> /*code*/,
                         const std::string& /*reason*/) {}

    void sendMessage(std::string payload, bool isBinary = false);
    // Starts the closing handshake (code 1000 when none is given).
    void sendClose(std::optional<int> code = std::nullopt, std::string reason = {});
    // Closes the TCP connection at once.
    void dropConnection();
    // True from onOpen until the connection closes.
    bool isOpen() const;
    // See Transport::probe; false at once without a transport.
    void probe(double timeout, std::function<void(bool)> done);

    const ConnectionInfo& connectionInfo() const { return info_; }

    // Called by the factory (or a test) before onOpen.
    void attach(std::shared_ptr<Transport> transport, ConnectionInfo info);

  private:
    std::shared_ptr<Transport> transport_;
    ConnectionInfo info_;
};

}  // namespace net
