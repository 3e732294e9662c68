#pragma once
// Page templates and static files of the service web interface, from the web data directory
// (templates/ and resources/ below it).
//
// Template syntax: "{{name}}" is replaced by the value of that name. A text value is written
// HTML-escaped (safe in element content and quoted attributes); an `Html` value, a fragment a
// page built itself with its own values escaped, is written unchanged. A name without a value or
// an unknown template throws, so a page and its template cannot drift apart unnoticed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace uiweb {

// A fragment of HTML built by a page.
struct Html {
    std::string text;
};

using TemplateValue = std::variant<std::string, Html>;
using TemplateValues = std::map<std::string, TemplateValue, std::less<>>;

// A static file that does not exist or lies outside the resource directory.
class ResourceNotFound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class RenderingHelpers {
  public:
    // `webDir` holds templates/ and resources/.
    explicit RenderingHelpers(std::filesystem::path webDir);

    // The filled template `name` (a file name of templates/). Parsed templates are kept.
    std::string render(std::string_view name, const TemplateValues& values) const;
    // "favicon.ico", or a request path beginning with "/resources" (raw, percent-encoded): the
    // file below resources/. Throws ResourceNotFound for a missing file, a directory, a path
    // that does not decode, and any path whose canonical form (symlinks followed) lies outside
    // resources/.
    std::string readResource(std::string_view name) const;

    const std::filesystem::path& webDir() const { return webDir_; }
    std::filesystem::path resourceDir() const { return webDir_ / "resources"; }

    // The web data directory of this installation: "/usr/share/charger/web" under the Paths
    // root when it exists there, else the source tree's data/web (dev builds and tests).
    static std::filesystem::path defaultWebDir();

  private:
    struct Segment {
        std::string literal;
        std::string name;  // empty: literal only
    };
    using Parsed = std::vector<Segment>;
    std::shared_ptr<const Parsed> parsed(std::string_view name) const;

    std::filesystem::path webDir_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const Parsed>, std::less<>> cache_;
};

// Text safe inside HTML element content and quoted attribute values.
std::string htmlEscape(std::string_view text);
// Text safe inside a single- or double-quoted JavaScript string that itself sits in an HTML
// attribute or a script element: quotes, backslash, angle brackets, ampersand and control
// characters as \uXXXX escapes.
std::string jsStringEscape(std::string_view text);

}  // namespace uiweb
