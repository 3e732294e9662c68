#include "sim/ev/EvTransport.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <stdexcept>

#include "net/ClientStream.hpp"
#include "net/TlsClientContext.hpp"

// GCC 12 pairs the coroutine frame's recycled allocation with aligned_delete once it inlines
// both, a false mismatch (as in net/HttpClient.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace sim {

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
    : loop_(loop), onBytes_(std::move(onBytes)) {
  auto body = run(std::move(host), port, std::move(tls), connectTimeout);
  reader_ = framework::Task::create(loop_, std::move(body), "ev-link");
}

EvStreamLink::~EvStreamLink() {
  if (stream_) stream_->close();
  if (reader_) reader_->cancel();
  if (writer_) writer_->cancel();
}

boost::asio::awaitable<void> EvStreamLink::run(std::string host, uint16_t port,
                                               std::shared_ptr<const net::TlsClientContext> tls, double timeout) {
  try {
    auto stream = co_await net::ClientStream::connect(loop_, host, port, tls, timeout);
    stream_ = std::move(stream);
  } catch (const std::exception& e) {
    error_ = e.what();
    closed_ = true;
    co_return;
  }
  startFlush();
  char buffer[4096];
  try {
    for (;;) {
      const size_t n = co_await stream_->readSome(buffer, sizeof buffer);
      if (n == 0) break;
      if (onBytes_) onBytes_(reinterpret_cast<const uint8_t*>(buffer), n);
    }
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  closed_ = true;
}

void EvStreamLink::write(const uint8_t* data, size_t length) {
  queue_.emplace_back(reinterpret_cast<const char*>(data), length);
  startFlush();
}

void EvStreamLink::startFlush() {
  if (writing_ || !stream_ || queue_.empty() || closed_) return;
  writing_ = true;
  auto body = flush();
  writer_ = framework::Task::create(loop_, std::move(body), "ev-link-write");
}

boost::asio::awaitable<void> EvStreamLink::flush() {
  try {
    while (!queue_.empty() && stream_) {
      const std::string chunk = std::move(queue_.front());
      queue_.pop_front();
      co_await stream_->write(chunk);
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    closed_ = true;
  }
  writing_ = false;
}

}  // namespace sim
