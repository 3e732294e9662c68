#pragma once
// The page layer of the service web interface: renders admitted requests. The core serves "/"
// and the error page; the full set of pages and operator commands plugs in through this
// interface. Every operation runs on the loop, returns the body, may set the response code and
// headers, and never writes to or finishes the request.

#include "net/HttpServer.hpp"
#include "uiweb/RenderingHelpers.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace net {
class HttpRequest;
}

namespace uiweb {

class Scarnel;

class ScarnelPages {
  public:
    virtual ~ScarnelPages() = default;
    // The page of a GET (or HEAD) request by its path.
    virtual std::string renderAfterAuthGet(Scarnel& server, net::HttpRequest& request) = 0;
    // True for a GET that changes state (a form sent by GET): it is refused from another site
    // as a POST is. Default: none does.
    virtual bool changesState(const Scarnel&, const net::HttpRequest&) const { return false; }
    // The command of a POST request by its form fields.
    virtual std::string renderAfterAuthPost(Scarnel& server, net::HttpRequest& request) = 0;
    // The entry Scarnel calls for a POST: a command that answers later (after work on the worker
    // pool) gives NotDoneYet and then writes and finishes the request itself, if it is still
    // alive. Default: the synchronous renderAfterAuthPost.
    virtual net::HttpRenderResult renderAfterAuthPostAsync(Scarnel& server,
                                                           const std::shared_ptr<net::HttpRequest>& request) {
        return renderAfterAuthPost(server, *request);
    }
    // Sets `responseCode` and gives the error page; never throws (falls back to "500").
    virtual std::string renderError(net::HttpRequest& request, int responseCode,
                                    std::string_view error) noexcept = 0;
};

// "/" shows the device's identity; every other path is the 404 page. POST commands only
// redirect back (303 to the request's own URI).
class ScarnelCorePages : public ScarnelPages {
  public:
    std::string renderAfterAuthGet(Scarnel& server, net::HttpRequest& request) override;
    std::string renderAfterAuthPost(Scarnel& server, net::HttpRequest& request) override;
    std::string renderError(net::HttpRequest& request, int responseCode,
                            std::string_view error) noexcept override;
};

}  // namespace uiweb
