#pragma once
// The simulated vehicle's V2G connection on the framework Loop: TCP, or TLS 1.2 with the
// ISO 15118-2 suite ECDHE-ECDSA-AES128-SHA256, the SECC chain checked against a V2G root and
// no client certificate. A BytePipe for SimEv: writes before the connection is up are queued.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/async/Task.hpp"
#include "sim/ev/SimEv.hpp"

namespace net {
class ClientStream;
class TlsClientContext;
}  // namespace net

namespace sim {

// What the SECC announced in its SDP response.
struct SdpAnswer {
  std::string address;  // IPv6 text, with the scope of the request's interface when link-local
  uint16_t port = 0;
  uint8_t security = 0;  // 0x00 TLS, 0x10 none
  uint8_t transport = 0;
};

// SECC discovery over UDP: sends the SDP request (`security` asked for, TCP) to address:port
// (ff02::1%<interface> on a link, a unicast address on loopback) and waits at most `timeout`
// seconds for the answer; none when nothing valid arrived.
boost::asio::awaitable<std::optional<SdpAnswer>> discoverSecc(framework::Loop& loop, std::string address,
                                                              uint16_t port, uint8_t security, double timeout);

// The vehicle's TLS client context; throws std::runtime_error when the root cannot be read.
std::shared_ptr<const net::TlsClientContext> v2gTlsContext(const std::string& rootCaFile);

class EvStreamLink : public BytePipe {
 public:
  using BytesHandler = std::function<void(const uint8_t*, size_t)>;
  // Connects to host:port (an IPv6 or IPv4 address) at once; `tls` null is plain TCP.
  EvStreamLink(framework::Loop& loop, std::string host, uint16_t port, std::shared_ptr<const net::TlsClientContext> tls,
               BytesHandler onBytes, double connectTimeout = 5.0);
  ~EvStreamLink() override;

  void write(const uint8_t* data, size_t length) override;
  bool connected() const { return state_->stream != nullptr && !failed(); }
  bool failed() const { return !state_->error.empty(); }
  bool closed() const { return state_->closed; }  // by the peer or an error
  const std::string& error() const { return state_->error; }

 private:
  // Shared with the link's tasks, which may still unwind after the link is gone.
  struct State {
    framework::Loop& loop;
    BytesHandler onBytes;
    std::unique_ptr<net::ClientStream> stream;
    std::deque<std::string> queue;
    bool writing = false;
    bool closed = false;
    std::string error;
    framework::TaskPtr writer;
  };
  static boost::asio::awaitable<void> run(std::shared_ptr<State> state, std::string host, uint16_t port,
                                          std::shared_ptr<const net::TlsClientContext> tls, double timeout);
  static boost::asio::awaitable<void> flush(std::shared_ptr<State> state);
  static void startFlush(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  framework::TaskPtr reader_;
};

}  // namespace sim
