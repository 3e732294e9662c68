// Request entry: timing and summary lines, the choice of the rights profile, the cross-site
// refusal and the 500 answer of failed dispatches.
#include "uiweb/Scarnel.hpp"

#include "framework/config/ConfigAttributes.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace uiweb {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isSecretField(std::string_view name) {
    return name.size() >= 8 && lower(name.substr(name.size() - 8)) == "password";
}

}  // namespace

bool Scarnel::isWriteOnlyEntry(const std::string& key) const {
    try {
        const auto* attributes = config_.schema().attributes(key);
        if (!attributes || !attributes->is_object()) return false;
        for (const auto word : {framework::ConfigAttributes::PERMISSION,
                                framework::ConfigAttributes::SERVICE_PERMISSION}) {
            const auto it = attributes->find(std::string(word));
            if (it != attributes->end() && it->is_string() &&
                it->get<std::string>() == framework::ConfigAttributes::WRITE_PERMISSION)
                return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

net::HttpRenderResult Scarnel::render(const std::shared_ptr<net::HttpRequest>& request) {
    // Only the interface's own pages may frame its pages: a foreign page cannot lay one of its
    // buttons under a logged-in operator's click.
    request->setHeader("Content-Security-Policy", "frame-ancestors 'self'");
    request->setHeader("X-Frame-Options", "SAMEORIGIN");
    if (request->method() == "POST") return render_POST(request);
    return render_GET(request);
}

std::string Scarnel::argsText(const net::HttpRequest& request) const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, values] : request.args()) {
        if (!first) out += ", ";
        first = false;
        out += framework::quotedText(name) + ": [";
        const bool secret = isSecretField(name) || isWriteOnlyEntry(name);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ", ";
            out += secret ? std::string("'***'") : framework::quotedText(values[i]);
        }
        out += "]";
    }
    return out + "}";
}

std::string Scarnel::summary(const net::HttpRequest& request, double duration) const {
    return fmt::format("Duration: {:.3f}, Request: {}, Client: {}, Args: {}", duration,
                       request.path(), request.client(), argsText(request));
}

net::HttpRenderResult Scarnel::render_GET(const std::shared_ptr<net::HttpRequest>& request) {
    _trackDisconnect(*request);
    stopwatch_.start();
    net::HttpRenderResult result;
    try {
        result = _render_GET(request);
    } catch (const std::exception& e) {
        outsideLog_->log(framework::LogLevel::Info, "Traceback", request->client(),
                         std::string("Traceback: ") + e.what());
        result = pages_->renderError(*request, 500, e.what());
    }
    const double duration = stopwatch_.elapsed();
    const std::string line = summary(*request, duration);
    outsideLog_->log(framework::LogLevel::Info, "Scarnel GET", request->client(),
                     "Scarnel GET  " + line);
    if (duration > MAX_EXECUTION_TIME)
        outsideWarnings_->log(framework::LogLevel::Info, "Scarnel Timeout render_GET",
                              request->client(), "Scarnel Timeout render_GET, " + line);
    return result;
}

net::HttpRenderResult Scarnel::render_POST(const std::shared_ptr<net::HttpRequest>& request) {
    _trackDisconnect(*request);
    stopwatch_.start();
    request->setHeader("Access-Control-Allow-Origin", "*");
    request->setHeader("Access-Control-Allow-Methods", "POST");
    request->setHeader("Access-Control-Allow-Headers", "x-prototype-version,x-requested-with");
    request->setHeader("Access-Control-Max-Age", "2520");
    net::HttpRenderResult result;
    try {
        result = _render_POST(request);
    } catch (const std::exception& e) {
        result = pages_->renderError(*request, 500, e.what());
        outsideWarnings_->log(framework::LogLevel::Info, "Scarnel Exception", request->client(),
                              std::string("Scarnel Exception: [") + e.what() + "] on request: [" +
                                  request->path() + "] with: [" + argsText(*request) + "]");
    }
    const double duration = stopwatch_.elapsed();
    const std::string line = summary(*request, duration);
    outsideLog_->log(framework::LogLevel::Info, "Scarnel POST", request->client(),
                     "Scarnel POST " + line);
    if (duration > MAX_EXECUTION_TIME)
        outsideWarnings_->log(framework::LogLevel::Info, "Scarnel Timeout render_POST",
                              request->client(), "Scarnel Timeout render_POST, " + line);
    return result;
}

net::HttpRenderResult Scarnel::_render_GET(const std::shared_ptr<net::HttpRequest>& request) {
    const std::string& path = request->path();
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos)
        throw std::invalid_argument("request path without a slash: " + framework::quotedText(path));
    const std::string_view rest = std::string_view(path).substr(slash + 1);
    const std::string_view segment = rest.substr(0, rest.find('/'));
    // A login a browser resends from any site must not start what a GET changes: it needs a
    // sign of its own origin (an older browser on a page that sends no referrer gives none).
    if (pages_->changesState(*this, *request) && net::requestSite(*request) != net::RequestSite::Same) {
        request->setResponseCode(403);
        return std::string("forbidden");
    }
    for (const auto& name : URLS_REQUIRING_DEBUG_AUTHORIZATION)
        if (startsWith(segment, name)) return authenticate(request, DEBUG);
    for (const auto& name : URLS_REQUIRING_CONFIG_AUTHORIZATION)
        if (startsWith(segment, name)) return authenticate(request, CONFIG);
    return pages_->renderAfterAuthGet(*this, *request);
}

bool Scarnel::crossSite(const net::HttpRequest& request) const {
    // A browser that names the request's site: anything but this origin, or the user's own
    // navigation, is another site's.
    return net::requestSite(request) == net::RequestSite::Foreign;
}

net::HttpRenderResult Scarnel::_render_POST(const std::shared_ptr<net::HttpRequest>& request) {
    std::set<std::string> names;
    for (const auto& entry : request->args()) names.insert(entry.first);
    const bool displayInput =
        names == std::set<std::string>{"rfid"} || names == std::set<std::string>{"Button"};
    if (displayInput) {
        const std::string& client = request->client();
        if ((_controllerIp && client == *_controllerIp) || (_hmi1Ip && client == *_hmi1Ip) ||
            (_hmi2Ip && client == *_hmi2Ip))
            return pages_->renderAfterAuthPostAsync(*this, request);
    }
    // Every other POST needs a login; a browser would resend its credentials from any site.
    if (crossSite(*request)) {
        request->setResponseCode(403);
        return std::string("forbidden");
    }
    if (displayInput || names == std::set<std::string>{"display", "rfidString"})
        return authenticate(request, CONFIG);
    return authenticate(request, DEBUG);
}

}  // namespace uiweb
