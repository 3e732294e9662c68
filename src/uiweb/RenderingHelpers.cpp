#include "uiweb/RenderingHelpers.hpp"

#include "framework/util/Paths.hpp"

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

#ifndef CHARGER_SOURCE_WEB_DIR
#define CHARGER_SOURCE_WEB_DIR "data/web"
#endif

namespace uiweb {

namespace {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ResourceNotFound("cannot read " + file.filename().string());
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path; none for a broken escape or a NUL byte.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexDigit(text[i + 1]);
            const int lo = hexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

bool validTemplateName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

}  // namespace

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string jsStringEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '&' ||
            c == '`')
            out += fmt::format("\\u{:04x}", u);
        else
            out.push_back(c);
    }
    return out;
}

RenderingHelpers::RenderingHelpers(std::filesystem::path webDir) : webDir_(std::move(webDir)) {}

std::filesystem::path RenderingHelpers::defaultWebDir() {
    const auto installed = framework::Paths::resolve("/usr/share/charger/web");
    std::error_code ec;
    if (std::filesystem::is_directory(installed / "templates", ec)) return installed;
    return CHARGER_SOURCE_WEB_DIR;
}

std::shared_ptr<const RenderingHelpers::Parsed> RenderingHelpers::parsed(std::string_view name) const {
    {
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(name);
        if (it != cache_.end()) return it->second;
    }
    if (!validTemplateName(name)) throw std::invalid_argument("bad template name");
    const std::string text = slurp(webDir_ / "templates" / std::string(name));
    auto result = std::make_shared<Parsed>();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string::npos) {
            result->push_back({text.substr(pos), {}});
            break;
        }
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos)
            throw std::runtime_error(fmt::format("template {}: unclosed placeholder", name));
        std::string key = text.substr(open + 2, close - open - 2);
        const auto first = key.find_first_not_of(' ');
        const auto last = key.find_last_not_of(' ');
        key = first == std::string::npos ? std::string() : key.substr(first, last - first + 1);
        if (key.empty()) throw std::runtime_error(fmt::format("template {}: empty placeholder", name));
        result->push_back({text.substr(pos, open - pos), std::move(key)});
        pos = close + 2;
    }
    std::lock_guard lock(mutex_);
    return cache_.emplace(std::string(name), std::move(result)).first->second;
}

std::string RenderingHelpers::render(std::string_view name, const TemplateValues& values) const {
    const auto segments = parsed(name);
    std::string out;
    for (const auto& segment : *segments) {
        out += segment.literal;
        if (segment.name.empty()) continue;
        const auto it = values.find(segment.name);
        if (it == values.end())
            throw std::runtime_error(fmt::format("template {}: no value for {}", name, segment.name));
        if (const auto* text = std::get_if<std::string>(&it->second))
            out += htmlEscape(*text);
        else
            out += std::get<Html>(it->second).text;
    }
    return out;
}

std::string RenderingHelpers::readResource(std::string_view name) const {
    std::string relative;
    if (name == "favicon.ico") {
        relative = "favicon.ico";
    } else {
        constexpr std::string_view prefix = "/resources";
        if (name.substr(0, prefix.size()) != prefix) throw ResourceNotFound("not a resource path");
        const auto decoded = percentDecode(name.substr(prefix.size()));
        if (!decoded) throw ResourceNotFound("undecodable resource path");
        relative = *decoded;
        while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    }
    std::error_code ec;
    const auto base = std::filesystem::canonical(resourceDir(), ec);
    if (ec) throw ResourceNotFound("no resource directory");
    const auto file = std::filesystem::canonical(base / relative, ec);
    if (ec) throw ResourceNotFound("no such resource");
    // The canonical file must lie strictly below the canonical resource directory.
    auto b = base.begin();
    auto f = file.begin();
    for (; b != base.end(); ++b, ++f)
        if (f == file.end() || *f != *b) throw ResourceNotFound("outside the resources");
    if (f == file.end() || !std::filesystem::is_regular_file(file, ec))
        throw ResourceNotFound("not a file");
    return slurp(file);
}

}  // namespace uiweb
