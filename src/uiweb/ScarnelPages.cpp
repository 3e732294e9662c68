#include "uiweb/ScarnelPages.hpp"

#include "uiweb/Scarnel.hpp"

#include "net/HttpRequest.hpp"

namespace uiweb {

std::string ScarnelCorePages::renderAfterAuthGet(Scarnel& server, net::HttpRequest& request) {
    if (request.path() != "/") return renderError(request, 404, "");
    request.setHeader("Content-Type", "text/html; charset=utf-8");
    return "<!DOCTYPE html><html><head><title>" + htmlEscape(server.systemTypeName()) +
           "</title></head><body><h1>" + htmlEscape(server.systemTypeName()) +
           "</h1><p>Serial: " + htmlEscape(server._deviceSerial) + "</p><p>Device ID: " +
           htmlEscape(server._deviceID) + "</p><p>Version: " + htmlEscape(server._zarvelVersion) +
           "</p></body></html>";
}

std::string ScarnelCorePages::renderAfterAuthPost(Scarnel&, net::HttpRequest& request) {
    request.setResponseCode(303);
    request.setHeader("Location", request.uri());
    return {};
}

std::string ScarnelCorePages::renderError(net::HttpRequest& request, int responseCode,
                                          std::string_view error) noexcept {
    try {
        request.setResponseCode(responseCode);
        request.setHeader("Content-Type", "text/html; charset=utf-8");
        const std::string code = std::to_string(responseCode);
        return "<!DOCTYPE html><html><head><title>" + code + "</title></head><body><h1>" + code +
               "</h1><p>" + htmlEscape(request.path()) + "</p><p>" + htmlEscape(error) +
               "</p></body></html>";
    } catch (...) {
        return "500";
    }
}

}  // namespace uiweb
