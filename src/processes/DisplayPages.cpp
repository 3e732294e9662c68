/*
 * Runs one small web server per display. The constructor builds a Page for each display, hands it
 * the shared controller lookup, texts and images, and opens its port before going on to the next.
 * From then on the Page answers its own requests: an image when the path names one, the display's
 * screen at the root path, and 404 for the rest. The controller is looked up again at each
 * request, so a page holds no screen state of its own.
 */
#include "processes/DisplayPages.hpp"

#include "net/HttpServer.hpp"
#include "processes/DisplayController.hpp"
#include "processes/ReadResourceServer.hpp"
#include "processes/RootServices.hpp"
#include "processes/UiTexts.hpp"
#include "uiweb/RenderingHelpers.hpp"

#include <fmt/format.h>

#include <limits>

namespace processes {

namespace {
constexpr std::string_view IMAGES_PATH = "/images/";
}

struct DisplayPages::Page final : net::HttpResource {
    int display = 0;
    std::function<const DisplayController*(int)> controllerOf;
    const UiTexts* texts = nullptr;
    const ReadResourceServer* images = nullptr;
    // Declared last, so it is destroyed first, while the members that render() reads still exist.
    std::unique_ptr<net::HttpServer> server;

    // Without a catalogue the key itself is shown. Both are HTML-escaped, because the result goes
    // straight into markup.
    std::string text(std::string_view key) const {
        return uiweb::htmlEscape(texts ? texts->Texts.text(key) : std::string(key));
    }

    net::HttpRenderResult render(const std::shared_ptr<net::HttpRequest>& request) override {
        // Set before the paths branch, so images and 404 answers carry it too.
        request->setHeader("Cache-Control", "no-store");
        if (images && request->path().starts_with(IMAGES_PATH)) {
            // "/images/<kind>/<file>"
            const std::string_view rest =
                std::string_view(request->path()).substr(IMAGES_PATH.size());
            // "/images/a/b.png" gives the kind "a" and the file "b.png". A path without this
            // second slash, or an image that read() does not find, falls through to the 404 below.
            const auto slash = rest.find('/');
            if (const auto image =
                    slash == std::string_view::npos
                        ? std::nullopt
                        : images->read(rest.substr(0, slash), rest.substr(slash + 1))) {
                request->setHeader("Content-Type", image->contentType);
                request->setHeader("X-Content-Type-Options", "nosniff");
                return image->data;
            }
        }
        if (request->path() != "/" && request->path() != "/index.html") {
            request->setResponseCode(404);
            request->setHeader("Content-Type", "text/plain; charset=utf-8");
            return std::string("Not found\n");
        }
        request->setHeader("Content-Type", "text/html; charset=utf-8");
        if (const auto* controller = controllerOf(display)) return controller->page(display);
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + text("Display") +
               " " + std::to_string(display) + "</title></head><body><p>" +
               text("No controller serves this display.") + "</p></body></html>\n";
    }
};

DisplayPages::DisplayPages(framework::Loop& loop, const std::string& address,
                           std::uint16_t basePort, int nofDisplays,
                           std::function<const DisplayController*(int)> controllerOf,
                           std::size_t maxConnections, const UiTexts* texts,
                           const ReadResourceServer* images) {
    for (int d = 0; d < nofDisplays; ++d) {
        auto page = std::make_unique<Page>();
        page->display = d;
        page->controllerOf = controllerOf;
        page->texts = texts;
        page->images = images;
        // Worked out as an int, so that base port 65535 with display 1 gives 65536 and is refused
        // below instead of wrapping to 0 in the cast. Base port 0 stays 0 for each display, which
        // lets the system choose.
        const int wanted = basePort == 0 ? 0 : basePort + d;
        if (wanted > std::numeric_limits<std::uint16_t>::max())
            throw framework::ListenError(
                fmt::format("cannot listen on {}:{} ({} + {}): no such port", address, wanted, DISPLAY_PAGE_PORT_KEY, d));
        const auto port = static_cast<std::uint16_t>(wanted);
        // The page lives on the heap, so the reference given to the server stays valid when the
        // pointer moves into pages_.
        page->server = std::make_unique<net::HttpServer>(loop, *page, net::HttpServerOptions{.address = address, .port = port, .maxConnections = maxConnections});
        openListener(DISPLAY_PAGE_PORT_KEY, address, port, [&] { page->server->listen(); });
        pages_.push_back(std::move(page));
    }
}

// Defaulted here and not in the header, because destroying the unique_ptrs needs the full
// definition of Page.
DisplayPages::~DisplayPages() = default;

// Asks the server and not the base port arithmetic, so the answer also holds when the system chose
// the port.
std::optional<std::uint16_t> DisplayPages::port(int display) const {
    for (const auto& page : pages_)
        if (page->display == display) return page->server->port();
    return std::nullopt;
}

}  // namespace processes
