// The service web interface's request path: bytes of one connection read by the server's HTTP
// parser with its limits, then the request as the server builds it (path, query, form body,
// credentials).

#include <boost/beast/http.hpp>

#include <cstdint>
#include <memory>

#include "FuzzSupport.hpp"
#include "net/HttpRequest.hpp"
#include "net/HttpServer.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const net::HttpServerOptions options;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
  parser.body_limit(options.maxBodyBytes);
  parser.eager(true);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (used < size && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    if (ec || !parser.got_some()) return 0;  // the server's read ends without a request
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  auto& message = parser.get();
  net::HttpRequest::Head head;
  head.method = std::string(message.method_string());
  head.uri = std::string(message.target());
  for (const auto& field : message) head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  head.body = std::move(message.body());
  head.client = "127.0.0.1";
  const auto request = std::make_shared<net::HttpRequest>(std::move(head));
  (void)request->path();
  (void)net::basicCredentials(*request);
  return 0;
}
