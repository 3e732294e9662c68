#pragma once
// The simulated vehicle's V2G connection on the framework Loop: TCP, or TLS 1.2 with the
// ISO 15118-2 suite ECDHE-ECDSA-AES128-SHA256, the SECC chain checked against a V2G root and
// no client certificate. A BytePipe for SimEv: writes before the connection is up are queued.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "framework/async/Task.hpp"
#include "sim/ev/SimEv.hpp"

namespace net {
class ClientStream;
class TlsClientContext;
}  // namespace net

namespace sim {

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
  bool connected() const { return stream_ != nullptr && !failed(); }
  bool failed() const { return !error_.empty(); }
  bool closed() const { return closed_; }  // by the peer or an error
  const std::string& error() const { return error_; }

 private:
  boost::asio::awaitable<void> run(std::string host, uint16_t port, std::shared_ptr<const net::TlsClientContext> tls,
                                   double timeout);
  boost::asio::awaitable<void> flush();
  void startFlush();

  framework::Loop& loop_;
  BytesHandler onBytes_;
  std::unique_ptr<net::ClientStream> stream_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
  std::string error_;
  framework::TaskPtr reader_;
  framework::TaskPtr writer_;
};

}  // namespace sim
