#pragma once
// The displays' screens as small web pages, one listener per display: display n at
// `basePort` + n (the port the virtual display pages of the web interface frame). A display
// without a controller shows so, in the text catalogue's language. With an image resource
// server a page also serves its images at "/images/<kind>/<file>". A port that cannot be bound
// ends the construction with a ListenError.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class Loop;
}
namespace net {
class HttpServer;
}

namespace processes {

class DisplayController;
class ReadResourceServer;
struct UiTexts;

class DisplayPages {
public:
  // `controllerOf(display)`: the controller serving the display, or none. `basePort` 0 gives
  // every page any free port (tests). Each page holds at most `maxConnections` connections.
  // `texts` and `images` (none: the keys, no images) are held by the caller.
  DisplayPages(framework::Loop& loop, const std::string& address, std::uint16_t basePort,
               int nofDisplays, std::function<const DisplayController*(int)> controllerOf,
               std::size_t maxConnections, const UiTexts* texts = nullptr,
               const ReadResourceServer* images = nullptr);
  ~DisplayPages();
  DisplayPages(const DisplayPages&) = delete;
  DisplayPages& operator=(const DisplayPages&) = delete;

  // The port of display n's page; none when it is not served.
  std::optional<std::uint16_t> port(int display) const;
  // The number of pages, one port each from the base port on.
  int count() const { return static_cast<int>(pages_.size()); }

private:
    struct Page;
    std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace processes
