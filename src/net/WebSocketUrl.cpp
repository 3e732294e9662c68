/*
 * Splits a ws or wss URL from left to right into scheme, authority and resource, then splits the
 * authority into host and port. Each step works on the text the step before it cut off, so a
 * delimiter in the path or query cannot be taken for one of the host. Text that breaks a rule ends
 * the parse with std::invalid_argument, so a caller gets a complete result or none.
 */
#include "net/WebSocketUrl.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace net {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

WebSocketUrl parseWebSocketUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) throw std::invalid_argument("not a WebSocket URL: " + url);
    const std::string scheme = lower(url.substr(0, schemeEnd));
    WebSocketUrl out;
    if (scheme == "wss") {
        out.secure = true;
    } else if (scheme != "ws") {
        throw std::invalid_argument("not a WebSocket URL: " + url);
    }
    const std::string rest = url.substr(schemeEnd + 3);
    const auto pathStart = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, pathStart);
    out.resource = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
    if (const auto hash = out.resource.find('#'); hash != std::string::npos)
        out.resource.erase(hash);
    if (out.resource.empty() || out.resource.front() != '/') out.resource.insert(out.resource.begin(), '/');
    if (authority.find('@') != std::string::npos)
        throw std::invalid_argument("credentials in a WebSocket URL are not accepted");
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) throw std::invalid_argument("bad host in URL: " + url);
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') throw std::invalid_argument("bad host in URL: " + url);
            portText = authority.substr(close + 2);
        }
    } else {
        // Without a colon, npos makes the host the whole authority and leaves the port text empty.
        const auto colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) throw std::invalid_argument("no host in WebSocket URL: " + url);
    out.port = out.secure ? 443 : 80;
    if (!portText.empty()) {
        unsigned long value = 0;
        for (char c : portText) {
            // The bound is tested before the next digit is added, so value stays at or below
            // 655359 and a long digit string cannot wrap. "65536" passes the loop and is refused
            // after it.
            if (c < '0' || c > '9' || value > 65535)
                throw std::invalid_argument("bad port in WebSocket URL: " + url);
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535)
            throw std::invalid_argument("bad port in WebSocket URL: " + url);
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

}  // namespace net
