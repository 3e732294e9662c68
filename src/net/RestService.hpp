#pragma once
// An HTTP server for the routes of RestRouters, with the API description (OpenAPI 3.1 JSON) at
// "/openapi.json". Without an authenticator it listens on loopback only: its routes then carry
// no authentication, so an address outside 127.0.0.0/8 and ::1 is refused at construction. With
// one, every request (the API description too) needs HTTP Basic credentials that it accepts:
// none or malformed ones get 401 at once, refused ones 401 after `failDelay` (slows guessing;
// the connection gives way to a new one meanwhile), and a login the authenticator did not check
// (its peer has to wait) 429 at once with "Retry-After" and {"detail": "Too many failed logins"}.
// A route's right (RestRoute::right) is asked of the account. A browser's credentials are sent
// from any page, so a request with a body that another site sent (RequestSite::Foreign) gets
// 403 {"detail": "Cross-site request"} and one whose body is not "application/json" 415
// {"detail": "Unsupported Media Type"} (what a form of another page can send), both before the
// login.
//
// Answers: a handler's result with 200 as JSON; HttpError with its status and {"detail": ...};
// a path parameter that misses its pattern, a body that is no JSON or does not fit its record:
// 422 with {"detail": [{"type", "loc", "msg", "input"}]} before the handler runs; an unknown
// path 404 and a known path with another method 405 ({"detail": "Not Found"} and
// {"detail": "Method Not Allowed"}); any other failure of a handler 500
// {"detail": "Internal Server Error"}, logged.

#include "net/HttpServer.hpp"
#include "net/RestRouter.hpp"

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace framework {
class Loop;
class Logger;
class OutsideLog;
}  // namespace framework

namespace net {

// Checks one user and password of `request` (on the loop; it may suspend), throttled by the
// request's peer address as the authenticator sees fit; with `right`, only an account that has
// it is admitted.
using RestAuthenticator = std::function<boost::asio::awaitable<LoginVerdict>(
    std::shared_ptr<HttpRequest> request, std::string username, std::string password,
    std::optional<std::string> right)>;

struct RestServiceOptions {
    // Address to listen on: loopback unless `authenticate` is set.
    std::string address = "127.0.0.1";
    // 0: any free port.
    std::uint16_t port = 0;
    std::string title = "REST service";
    std::string version = "1.0.0";
    std::string loggerName = "RestService";
    // HTTP Basic admission of every request; empty: none (loopback only).
    RestAuthenticator authenticate = {};
    // Seconds before a refused login is answered.
    double failDelay = 5.0;
    std::string realm = "REST";
    std::size_t maxConnections = HttpServerOptions::DEFAULT_MAX_CONNECTIONS;
};

class RestService final : public HttpResource {
  public:
    // Throws std::invalid_argument for an address that is not loopback when no authenticator is
    // set.
    RestService(framework::Loop& loop, RestServiceOptions options = {});
    ~RestService() override;
    RestService(const RestService&) = delete;
    RestService& operator=(const RestService&) = delete;

    // Takes the router's routes and schemas; call before listen().
    void include(const RestRouter& router);
    // Binds; throws boost::system::system_error when the address cannot be bound.
    void listen();
    std::uint16_t port() const;

    RestJson openApi() const;
    HttpRenderResult render(const std::shared_ptr<HttpRequest>& request) override;

    static bool isLoopback(const std::string& address);

  private:
    HttpRenderResult dispatch(const std::shared_ptr<HttpRequest>& request);
    void refuse(const std::shared_ptr<HttpRequest>& request, const std::string& username);
    static boost::asio::awaitable<void> admit(RestService* self, std::weak_ptr<bool> alive,
                                              std::shared_ptr<HttpRequest> request, BasicCredentials credentials,
                                              std::optional<std::string> right);

    struct Route {
        RestRoute route;
        std::vector<std::string> segments;
        std::vector<std::regex> patterns;
        std::vector<std::string> tags;
    };
    const Route* match(const std::vector<std::string>& segments, const std::string& method,
                       std::map<std::string, std::string>& parameters, bool& pathKnown) const;
    // The route of the request's method and path; null when there is none.
    const Route* routeOf(const HttpRequest& request) const;

    framework::Loop& loop_;
    RestServiceOptions options_;
    std::shared_ptr<framework::Logger> logger_;
    // The refused logins, which anyone can cause: the outside log, bounded.
    std::unique_ptr<framework::OutsideLog> outsideLog_;
    std::vector<Route> routes_;
    RestJson schemas_ = RestJson::object();
    std::unique_ptr<HttpServer> server_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace net
