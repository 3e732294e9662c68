#include "processes/DisplayPages.hpp"

#include "net/HttpServer.hpp"
#include "processes/DisplayController.hpp"
#include "processes/RootServices.hpp"

#include <fmt/format.h>

#include <limits>

namespace processes {

struct DisplayPages::Page final : net::HttpResource {
    int display = 0;
    std::function<const DisplayController*(int)> controllerOf;
    std::unique_ptr<net::HttpServer> server;

    net::HttpRenderResult render(const std::shared_ptr<net::HttpRequest>& request) override {
        request->setHeader("Cache-Control", "no-store");
        if (request->path() != "/" && request->path() != "/index.html") {
            request->setResponseCode(404);
            request->setHeader("Content-Type", "text/plain; charset=utf-8");
            return std::string("Not found\n");
        }
        request->setHeader("Content-Type", "text/html; charset=utf-8");
        if (const auto* controller = controllerOf(display)) return controller->page(display);
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Display " + std::to_string(display) +
               "</title></head><body><p>No controller serves this display.</p></body></html>\n";
    }
};

DisplayPages::DisplayPages(framework::Loop& loop, const std::string& address, std::uint16_t basePort,
                           int nofDisplays, std::function<const DisplayController*(int)> controllerOf,
                           std::size_t maxConnections) {
    for (int d = 0; d < nofDisplays; ++d) {
        auto page = std::make_unique<Page>();
        page->display = d;
        page->controllerOf = controllerOf;
        const int wanted = basePort == 0 ? 0 : basePort + d;
        if (wanted > std::numeric_limits<std::uint16_t>::max())
            throw framework::ListenError(
                fmt::format("cannot listen on {}:{} ({} + {}): no such port", address, wanted, DISPLAY_PAGE_PORT_KEY, d));
        const auto port = static_cast<std::uint16_t>(wanted);
        page->server = std::make_unique<net::HttpServer>(loop, *page, net::HttpServerOptions{.address = address, .port = port, .maxConnections = maxConnections});
        openListener(DISPLAY_PAGE_PORT_KEY, address, port, [&] { page->server->listen(); });
        pages_.push_back(std::move(page));
    }
}

DisplayPages::~DisplayPages() = default;

std::optional<std::uint16_t> DisplayPages::port(int display) const {
    for (const auto& page : pages_)
        if (page->display == display) return page->server->port();
    return std::nullopt;
}

}  // namespace processes
