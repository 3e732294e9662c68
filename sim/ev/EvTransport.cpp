/*
 * Finds the charger over UDP and then carries the vehicle's byte stream over TCP or TLS. Discovery
 * is one coroutine with a single time limit. A stream link runs a reader task that connects and
 * then passes received bytes on, and a writer task that exists while there is something queued.
 * Both tasks and the link share one State, whose closed flag stops the work and whose error text
 * tells a failure from an ordinary end.
 */
#include "sim/ev/EvTransport.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <stdexcept>

#include "net/ClientStream.hpp"
#include "net/TlsClientContext.hpp"

// GCC 12 pairs the coroutine frame's recycled allocation with aligned_delete once it inlines
// both, a false mismatch (as in net/HttpClient.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace sim {

boost::asio::awaitable<std::optional<SdpAnswer>> discoverSecc(framework::Loop& loop, std::string address,
                                                              uint16_t port, uint8_t security, double timeout) {
  namespace ip = boost::asio::ip;
  const ip::address target = ip::make_address(address);
  ip::udp::socket socket(loop.executor(), target.is_v6() ? ip::udp::v6() : ip::udp::v4());
  const Bytes request = EvMessages::sdpRequest(security, 0x00);
  co_await socket.async_send_to(boost::asio::buffer(request), ip::udp::endpoint(target, port),
                                boost::asio::use_awaitable);
  // The time limit closes the socket, which ends the receive.
  framework::DelayedCall limit = loop.callLater(timeout, [&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  std::optional<SdpAnswer> answer;
  uint8_t buffer[64];
  // A receive error, including the one caused by the time limit's close, ends the wait with answer
  // still empty.
  try {
    for (;;) {
      ip::udp::endpoint from;
      const size_t n = co_await socket.async_receive_from(boost::asio::buffer(buffer), from, boost::asio::use_awaitable);
      const uint8_t header[8] = {0x01, 0xFE, 0x90, 0x01, 0x00, 0x00, 0x00, 0x14};
      // A valid answer has the 8-byte header and 20 bytes of payload: address 16, port 2, security
      // 1, transport 1. Other datagrams are skipped and the wait goes on.
      if (n != 28 || std::memcmp(buffer, header, 8) != 0) continue;
      ip::address_v6::bytes_type raw;
      std::memcpy(raw.data(), buffer + 8, 16);
      ip::address_v6 secc(raw);
      // A link-local address cannot be connected to without its interface, which the payload does
      // not carry, so it is taken from the request's target.
      if (secc.is_link_local() && target.is_v6()) secc.scope_id(target.to_v6().scope_id());
      answer = SdpAnswer{secc.to_string(), static_cast<uint16_t>(buffer[24] << 8 | buffer[25]), buffer[26], buffer[27]};
      break;
    }
  } catch (const boost::system::system_error&) {
  }
  // The timer's callback refers to the local socket, so it must be cancelled before this
  // coroutine's frame goes away.
  limit.cancel();
  co_return answer;
}

// Minimum and maximum are both TLS 1.2, so a peer offering other versions alone fails the TLS
// handshake.
std::shared_ptr<const net::TlsClientContext> v2gTlsContext(const std::string& rootCaFile) {
  auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1)
    throw std::runtime_error("cannot pin TLS 1.2");
  if (SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-SHA256") != 1)
    throw std::runtime_error("cipher suite not available");
  if (SSL_CTX_load_verify_locations(ctx, rootCaFile.c_str(), nullptr) != 1)
    throw std::runtime_error("cannot read the V2G root " + rootCaFile);
  // The SECC certificate names the charging station, not an address: the chain is checked,
  // no host name.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return std::make_shared<net::TlsClientContext>(std::move(context), std::string());
}

EvStreamLink::EvStreamLink(framework::Loop& loop, std::string host, uint16_t port,
                           std::shared_ptr<const net::TlsClientContext> tls, BytesHandler onBytes, double connectTimeout)
    : state_(std::make_shared<State>(State{loop, std::move(onBytes), nullptr, {}, false, false, {}, nullptr})) {
  auto body = run(state_, std::move(host), port, std::move(tls), connectTimeout);
  reader_ = framework::Task::create(loop, std::move(body), "ev-link");
}

// The handler goes first, so no bytes reach an owner that is being destroyed. Setting closed
// before closing the stream keeps the tasks from recording that close as an error.
EvStreamLink::~EvStreamLink() {
  state_->onBytes = nullptr;
  state_->closed = true;
  if (state_->stream) state_->stream->close();
  if (reader_) reader_->cancel();
  if (state_->writer) state_->writer->cancel();
}

boost::asio::awaitable<void> EvStreamLink::run(std::shared_ptr<State> state, std::string host, uint16_t port,
                                               std::shared_ptr<const net::TlsClientContext> tls, double timeout) {
  try {
    auto stream = co_await net::ClientStream::connect(state->loop, host, port, tls, timeout);
    state->stream = std::move(stream);
  } catch (const std::exception& e) {
    state->error = e.what();
    state->closed = true;
    co_return;
  }
  if (state->closed) co_return;  // the link went away while connecting
  // Sends what write() queued while there was no stream yet.
  startFlush(state);
  char buffer[4096];
  try {
    for (;;) {
      const size_t n = co_await state->stream->readSome(buffer, sizeof buffer);
      // Zero bytes is the peer's orderly end: closed becomes true and error stays empty.
      if (n == 0) break;
      if (state->onBytes) state->onBytes(reinterpret_cast<const uint8_t*>(buffer), n);
    }
  } catch (const std::exception& e) {
    if (!state->closed) state->error = e.what();
  }
  state->closed = true;
}

// Copies the bytes, so the caller's buffer may be reused at once.
void EvStreamLink::write(const uint8_t* data, size_t length) {
  state_->queue.emplace_back(reinterpret_cast<const char*>(data), length);
  startFlush(state_);
}

// Called from write() and after connecting; whichever finds both a stream and data starts the
// writer. The writing flag keeps it to one writer, so chunks go out in queue order.
void EvStreamLink::startFlush(const std::shared_ptr<State>& state) {
  if (state->writing || !state->stream || state->queue.empty() || state->closed) return;
  state->writing = true;
  auto body = flush(state);
  state->writer = framework::Task::create(state->loop, std::move(body), "ev-link-write");
}

boost::asio::awaitable<void> EvStreamLink::flush(std::shared_ptr<State> state) {
  try {
    while (!state->queue.empty() && !state->closed) {
      // The chunk lives in the coroutine's frame until its write is done, while write() may append
      // more; the loop picks those up too.
      const std::string chunk = std::move(state->queue.front());
      state->queue.pop_front();
      co_await state->stream->write(chunk);
    }
  } catch (const std::exception& e) {
    if (!state->closed) state->error = e.what();
    state->closed = true;
  }
  // Lets the next write() start a new writer; after an error, closed still prevents that.
  state->writing = false;
}

}  // namespace sim
