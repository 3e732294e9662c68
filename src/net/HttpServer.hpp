#pragma once
// HTTP/1.1 server on the process loop. Each request goes to the one resource; the resource
// answers at once (a body) or later (NotDoneYet, then finish() on the request). While an answer
// is pending the connection is still read, so a client that closes is noticed and the request
// told. Keep-alive; header and body sizes are bounded; methods other than GET, HEAD and POST get
// 405; HEAD is answered like GET without the body.
//
// At most `maxConnections` connections are held (a request's body counts against its own
// connection only, so the buffered bytes stay below maxConnections * (maxHeaderBytes +
// maxBodyBytes)): when full, a new connection takes the place of the oldest one that is not being
// served (idle, still sending its request, sent a further request before reading its answers,
// or its answer is held back on purpose), or waits for room when every one is being served (the
// next ones in the kernel's backlog) instead of being closed unanswered. A write that makes no
// progress for `writeTimeout` seconds closes its connection.
// A failing accept (out of descriptors) pauses the accept loop instead of spinning on it.

#include "net/HttpRequest.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace framework {
class Loop;
}

namespace net {

struct NotDoneYet {};
using HttpRenderResult = std::variant<std::string, NotDoneYet>;

class HttpResource {
  public:
    virtual ~HttpResource() = default;
    // Called on the loop for each GET, HEAD and POST request. A body is sent as it is; with
    // NotDoneYet the resource writes and finishes the request itself. An exception gives 500.
    virtual HttpRenderResult render(const std::shared_ptr<HttpRequest>& request) = 0;
};

struct HttpServerOptions {
    // Listen address; "0.0.0.0" for every local address.
    std::string address = "127.0.0.1";
    // 0: any free port (see HttpServer::port()).
    std::uint16_t port = 0;
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    // Seconds an idle keep-alive connection, or a request that is being received, may take.
    double idleTimeout = 60.0;
    // Seconds a write may go without progress (a client that does not read its answers).
    double writeTimeout = 20.0;
    std::size_t maxConnections = DEFAULT_MAX_CONNECTIONS;
    // A browser opens about six connections per site; a few users at once and the REST clients.
    static constexpr std::size_t DEFAULT_MAX_CONNECTIONS = 32;
};

class HttpServer {
  public:
    // The resource must outlive the server.
    HttpServer(framework::Loop& loop, HttpResource& resource, HttpServerOptions options = {});
    // Closes the listening socket and every connection.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts accepting; throws boost::system::system_error when the address cannot be
    // bound (e.g. the port is in use).
    void listen();
    std::uint16_t port() const;
    // Connections held now (closed ones count until their last read has returned).
    std::size_t openConnections() const;
    // Connections accepted since listen() (diagnostics and tests).
    std::uint64_t acceptedConnections() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
