/*
 * Turns a received request head and body into a path and arguments, and collects the response
 * written for it. The constructor parses the query string and then a POST form into the same
 * argument map, so values of one name add up in that order. Handlers write() into a buffer and end
 * with a single finish(); finish() and connectionLost() settle those waiting on notifyFinish(),
 * whichever comes first. The free functions at the end read credentials, media type and the page a
 * request came from out of its headers.
 */
#include "net/HttpRequest.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace net {

namespace {

// Folds only A to Z, so the result does not depend on the process locale.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Value of parameter `name` in a header value like `form-data; name="x"`.
std::optional<std::string> headerParameter(std::string_view value, std::string_view name) {
    // Each pass starts behind a semicolon, so the leading "form-data" or media type is never taken
    // for a parameter. From "multipart/form-data; boundary=abc; x=1" the name "boundary" gives
    // "abc". A quoted value without its closing quote gives none.
    std::size_t pos = 0;
    while ((pos = value.find(';', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view rest = trim(value.substr(pos));
        std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) continue;
        if (!iequals(trim(rest.substr(0, eq)), name)) continue;
        std::string_view v = rest.substr(eq + 1);
        if (!v.empty() && v.front() == '"') {
            std::size_t close = v.find('"', 1);
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(v.substr(1, close - 1));
        }
        std::size_t end = v.find(';');
        return std::string(trim(v.substr(0, end)));
    }
    return std::nullopt;
}

void addArg(HttpArgs& args, std::string name, std::string value) {
    auto it = args.find(name);
    if (it == args.end())
        args.insert_or_assign(std::move(name), std::vector<std::string>{std::move(value)});
    else
        it->second.push_back(std::move(value));
}

}  // namespace

// Decodes "a%20b+c" to "a b c". A percent sign without two hex digits behind it is kept as it
// stands, so "100%" comes back unchanged.
std::string urlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() &&
                   hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of its name or value.
// "a=1&&b&a=2" adds "1" and "2" to a and an empty value to b; the empty field is skipped. Existing
// entries of args are kept.
void parseUrlEncoded(std::string_view text, HttpArgs& args) {
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        std::string_view field = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (field.empty()) continue;
        std::size_t eq = field.find('=');
        // A field without "=" has an empty value.
        std::string name = urlDecode(field.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : urlDecode(field.substr(eq + 1));
        addArg(args, std::move(name), std::move(value));
    }
}

// Walks from delimiter to delimiter; pos stands just behind one at the top of each round, where
// "--" ends the body and a line break opens a part. A part without a name is skipped, while a
// broken structure or a missing closing delimiter refuses the whole body.
bool parseMultipart(std::string_view contentType, std::string_view body, HttpArgs& args) {
    const auto boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->empty()) return false;
    const std::string delimiter = "--" + *boundary;
    // Collected apart and merged only after the closing delimiter, so a refused body leaves args
    // untouched.
    HttpArgs parsed;
    std::size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos) return false;
    pos += delimiter.size();
    for (;;) {
        if (body.substr(pos, 2) == "--") break;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return false;
        pos += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string_view::npos) return false;
        std::optional<std::string> name;
        std::string_view heads = body.substr(pos, headEnd - pos);
        while (!heads.empty()) {
            std::size_t eol = heads.find("\r\n");
            std::string_view line = heads.substr(0, eol);
            heads = eol == std::string_view::npos ? std::string_view{} : heads.substr(eol + 2);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            if (iequals(trim(line.substr(0, colon)), "Content-Disposition"))
                name = headerParameter(line.substr(colon + 1), "name");
        }
        const std::size_t dataStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the value. Searching
        // for both together keeps line breaks inside the value and drops only that last one.
        const std::size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string_view::npos) return false;
        if (name) addArg(parsed, std::move(*name), std::string(body.substr(dataStart, next - dataStart)));
        pos = next + 2 + delimiter.size();
    }
    for (auto& [name, values] : parsed)
        for (auto& value : values) addArg(args, name, std::move(value));
    return true;
}

// The path is kept as sent, without percent-decoding. A multipart body that is refused adds no
// arguments, and the request is still constructed.
HttpRequest::HttpRequest(Head head) : head_(std::move(head)) {
    const std::string_view uri = head_.uri;
    const std::size_t q = uri.find('?');
    path_ = std::string(uri.substr(0, q));
    if (q != std::string_view::npos) parseUrlEncoded(uri.substr(q + 1), args_);
    if (head_.method == "POST" && !head_.body.empty()) {
        const std::string type = getHeader("content-type").value_or("");
        // A view into type, which must therefore stay alive while mime is used. The parameters are
        // cut off for the comparison, but parseMultipart needs the full value for its boundary.
        const std::string_view mime = trim(std::string_view(type).substr(0, type.find(';')));
        if (iequals(mime, "application/x-www-form-urlencoded"))
            parseUrlEncoded(head_.body, args_);
        else if (iequals(mime, "multipart/form-data"))
            parseMultipart(type, head_.body, args_);
    }
}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::hasHeader(std::string_view name) const {
    return std::any_of(head_.headers.begin(), head_.headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
}

std::optional<std::string> HttpRequest::getHeader(std::string_view name) const {
    for (const auto& h : head_.headers)
        if (iequals(h.first, name)) return h.second;
    return std::nullopt;
}

std::vector<std::string> HttpRequest::getRawHeaders(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& h : head_.headers)
        if (iequals(h.first, name)) values.push_back(h.second);
    return values;
}

// Replaces the first header of that name in place, keeping its position and original spelling, so
// setting one twice does not send it twice.
void HttpRequest::setHeader(std::string_view name, std::string_view value) {
    for (auto& h : responseHeaders_)
        if (iequals(h.first, name)) {
            h.second = std::string(value);
            return;
        }
    responseHeaders_.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> HttpRequest::responseHeader(std::string_view name) const {
    for (const auto& h : responseHeaders_)
        if (iequals(h.first, name)) return h.second;
    return std::nullopt;
}

void HttpRequest::write(std::string_view bytes) {
    if (finished_) throw std::logic_error("HttpRequest::write after finish");
    written_.append(bytes);
}

void HttpRequest::finish() {
    if (finished_) throw std::logic_error("HttpRequest::finish called twice");
    // Set before any callback runs, so code called from here already sees the request as finished:
    // a write() throws and notifyFinish() answers at once.
    finished_ = true;
    // Skipped once the connection is lost; finish() may still be called then, and ends without the
    // hook.
    if (onFinish_ && transport_) onFinish_();
    // Taken out of the member first, so the loop does not walk a list that a callback could
    // change.
    auto waiters = std::move(finishWaiters_);
    finishWaiters_.clear();
    for (auto& d : waiters) d.callback();
}

// A settled request answers immediately. Finished is tested before lost, so a request finished
// after its connection went reports success to later callers.
framework::Deferred HttpRequest::notifyFinish() {
    framework::Deferred d;
    if (finished_)
        d.callback();
    else if (lost_)
        d.errback(framework::Failure(std::runtime_error("connection lost")));
    else
        finishWaiters_.push_back(d);
    return d;
}

bool HttpRequest::flag(const std::string& name) const {
    auto it = flags_.find(name);
    return it != flags_.end() && it->second;
}

// The transport flag goes down in any case, but waiters fail only if the request was still open. A
// second call, or one after finish(), does nothing more.
void HttpRequest::connectionLost() {
    transport_ = false;
    if (finished_ || lost_) return;
    lost_ = true;
    auto waiters = std::move(finishWaiters_);
    finishWaiters_.clear();
    for (auto& d : waiters) d.errback(framework::Failure(std::runtime_error("connection lost")));
}

namespace {

// Strict decoding: whole groups of four, no white space, padding only at the very end. "TWFu" has
// the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes "Man". Empty text decodes to an
// empty string.
std::optional<std::string> decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t n = 0;
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding may stand only in the third or fourth place of the last group, since one
                // character alone carries too few bits for a byte.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++pad;
                n <<= 6;
                continue;
            }
            const int v = value(c);
            // A character after padding, as in "TQ=x", is refused too.
            if (v < 0 || pad) return std::nullopt;
            n = (n << 6) | std::uint32_t(v);
        }
        out.push_back(static_cast<char>(n >> 16));
        // Each "=" stands for one byte less: "TQ==" yields only "M".
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace

// Looks at the first Authorization header only. The split is at the first colon, so "user:a:b"
// gives the password "a:b"; a user name cannot hold a colon.
std::optional<BasicCredentials> basicCredentials(const HttpRequest& request) {
    const auto values = request.getRawHeaders("authorization");
    if (values.empty() || values.front().rfind("Basic ", 0) != 0) return std::nullopt;
    const auto decoded = decodeBase64(std::string_view(values.front()).substr(6));
    if (!decoded) return std::nullopt;
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// The host name and the port of an authority ("Name.example.:8080", "[fe80::1]"): the name
// lower case without a final dot, the port as written (empty when it names none).
struct Authority {
    std::string name;
    std::string port;
};

// "Example.com.:8080" gives "example.com" and "8080", "[FE80::1]" gives "[fe80::1]" and no port.
// Fails on an unclosed bracket, on text other than a port after one, and on an empty name.
std::optional<Authority> splitAuthority(std::string_view authority) {
    Authority out;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.name = lowered(authority.substr(0, close + 1));
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        out.name = lowered(authority.substr(0, colon));
        // Keeps the colon, so that both branches hand the same form of rest to the check below.
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        out.port = std::string(rest.substr(1));
    }
    if (!out.name.empty() && out.name.back() == '.') out.name.pop_back();
    if (out.name.empty()) return std::nullopt;
    return out;
}

// The authority of an Origin or Referer value, its port that of its scheme when it names none.
std::optional<Authority> authorityOf(std::string_view url) {
    // An Origin of "null" has no scheme separator and so gives none, which requestSite() treats as
    // foreign.
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const std::string schemeName = lowered(url.substr(0, scheme));
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    auto authority = splitAuthority(rest);
    // Filled in so that a page address without a port still matches a Host that spells out the
    // default one.
    if (authority && authority->port.empty()) authority->port = schemeName == "https" ? "443" : "80";
    return authority;
}

}  // namespace

// "Text/HTML; charset=utf-8" gives "text/html"; a missing header gives an empty string.
std::string mediaType(const HttpRequest& request) {
    const std::string type = request.getHeader("content-type").value_or("");
    return lowered(trim(std::string_view(type).substr(0, type.find(';'))));
}

// Takes the browser's own statement first, then compares the page named by Origin, or failing that
// Referer, with Host. A favourable Sec-Fetch-Site does not end the check: a source header that
// disagrees still makes the request foreign.
RequestSite requestSite(const HttpRequest& request) {
    const auto site = request.getHeader("sec-fetch-site");
    // "same-site" counts as foreign too, as it covers other hosts of the same domain.
    if (site && *site != "same-origin" && *site != "none") return RequestSite::Foreign;
    auto source = request.getHeader("origin");
    if (!source) source = request.getHeader("referer");
    // With no page to compare, the fetch header alone decides; without that either, the caller is
    // told Unknown and must choose.
    if (!source) return site ? RequestSite::Same : RequestSite::Unknown;
    // The page's host name is the one the request was sent to. A front end that speaks TLS to
    // the browser sends on the Host without its port: the page's port then does not count.
    const auto host = request.getHeader("host");
    const auto own = host ? splitAuthority(trim(*host)) : std::nullopt;
    const auto page = authorityOf(*source);
    // A missing or unreadable Host or page address counts as foreign. With Host "hub:8080" a page
    // on "hub:9090" is foreign; with Host "hub" it is the same site, as there is no port to
    // compare.
    if (!own || !page || page->name != own->name || (!own->port.empty() && page->port != own->port))
        return RequestSite::Foreign;
    return RequestSite::Same;
}

}  // namespace net
