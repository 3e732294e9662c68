// GCC 12 reports a false -Wmaybe-uninitialized inside <regex> at -O1 with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "net/RestService.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/util/JsonParse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>

#include <cctype>
#include <cmath>

namespace net {

namespace {

// Cuts at each slash after the leading one and keeps empty segments: "/i2c/16" gives "i2c" and
// "16", "/i2c/" gives "i2c" and "", and "/" gives one empty segment. A path without a leading
// slash gives none. Declared and requested paths both go through this cut, which lets match
// compare them position by position.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 1;
    if (path.empty() || path[0] != '/') return segments;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return segments;
}

// Percent-decoding of one path segment ('+' stays a plus); none for a broken escape.
std::optional<std::string> decodeSegment(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        // A '%' needs two more characters: in "a%4" i is 1 and 1 + 2 reaches the size 3, so the
        // segment is refused; in "a%41" it is 3 against 4, and the digits give 4 * 16 + 1 = 65, an
        // 'A'.
        if (i + 2 >= raw.size()) return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = hex(raw[i + 1]), low = hex(raw[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The decoded segments of a request path; none when one holds a broken escape.
std::optional<std::vector<std::string>> decodedSegments(const std::string& path) {
    std::vector<std::string> segments;
    // Splitting comes before decoding, so an escaped slash (%2F) ends up inside a segment's value
    // and does not add a segment.
    for (const auto& raw : splitPath(path)) {
        auto decoded = decodeSegment(raw);
        if (!decoded) return std::nullopt;
        segments.push_back(std::move(*decoded));
    }
    return segments;
}

// HEAD is looked up as GET, both for the right an account needs and for the route that runs, so a
// GET handler also runs for a HEAD request.
std::string methodOf(const HttpRequest& request) {
    return request.method() == "HEAD" ? "GET" : request.method();
}

// Gives a list with one entry, the "detail" of a 422 answer. openApi publishes type, loc and msg
// as required members of ValidationError, so change both together.
RestJson validationDetail(std::string type, RestJson location, std::string message, RestJson input) {
    return RestJson::array(
        {RestJson{{"type", std::move(type)}, {"loc", std::move(location)}, {"msg", std::move(message)}, {"input", std::move(input)}}});
}

// Does nothing when the request has no transport or is already finished, so a handler that
// completes late can still end here.
void answer(HttpRequest& request, int status, const RestJson& body) {
    if (!request.hasTransport() || request.finished()) return;
    request.setResponseCode(status);
    request.setHeader("Content-Type", "application/json");
    // A strict dump throws on invalid UTF-8, and a 422 answer can echo a path value decoded from a
    // byte such as %FF; `replace` writes U+FFFD for it.
    request.write(body.dump(-1, ' ', false, RestJson::error_handler_t::replace));
    request.finish();
}

// Everything is taken by value, so it lives in the coroutine's frame while the handler is
// suspended, and no member of the service is touched. A coroutine lambda reads its captures from
// the callable, so a handler taken by reference could be gone when it resumes.
boost::asio::awaitable<void> serve(std::shared_ptr<HttpRequest> request, RestHandler handler, RestCall call,
                                   std::shared_ptr<framework::Logger> logger) {
    int status = 200;
    RestJson body;
    try {
        body = co_await handler(std::move(call));
    } catch (const HttpError& error) {
        status = error.status();
        body = RestJson{{"detail", error.detail()}};
    } catch (const std::exception& error) {
        // The exception's text goes to the log only, the client gets a fixed message. HttpError is
        // a std::exception too, so its catch has to stay ahead of this one.
        logger->error(request->method() + " " + request->path() + " failed: " + error.what());
        status = 500;
        body = RestJson{{"detail", "Internal Server Error"}};
    }
    answer(*request, status, body);
}

}  // namespace

// The logger name is read from options_ because the parameter has been moved from by then. Without
// an authenticate callback the constructor throws unless the address is a loopback one.
RestService::RestService(framework::Loop& loop, RestServiceOptions options)
    : loop_(loop),
      options_(std::move(options)),
      logger_(framework::getLogger(options_.loggerName)),
      outsideLog_(std::make_unique<framework::OutsideLog>(framework::outsideLogger(*logger_))) {
    if (!options_.authenticate && !isLoopback(options_.address))
        throw std::invalid_argument("REST service address " + options_.address +
                                    " is not loopback: its routes carry no authentication");
}

RestService::~RestService() { *alive_ = false; }

bool RestService::isLoopback(const std::string& address) {
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(address, ec);
    return !ec && parsed.is_loopback();
}

// Copies the routes and schemas, so what is added to the router afterwards is not served. A schema
// name that is already present is overwritten.
void RestService::include(const RestRouter& router) {
    for (const auto& route : router.routes()) {
        Route entry{route, splitPath(router.prefix() + route.path), {}, router.tags()};
        // Adds one entry per parameter, also for an empty pattern, because dispatch uses the same
        // index for both lists. A malformed pattern throws here and not during a request.
        for (const auto& parameter : route.parameters) entry.patterns.emplace_back(parameter.pattern);
        routes_.push_back(std::move(entry));
    }
    const RestJson& schemas = router.schemas();
    for (const auto& [name, schema] : schemas.items()) schemas_[name] = schema;
}

void RestService::listen() {
    server_ = std::make_unique<HttpServer>(loop_, *this,
                                           HttpServerOptions{.address = options_.address,
                                                             .port = options_.port,
                                                             .maxConnections = options_.maxConnections});
    server_->listen();
}

std::uint16_t RestService::port() const { return server_ ? server_->port() : 0; }

// Finds the first included route that fits both path and method, so the order of inclusion decides
// between "/i2c/{address}" and "/i2c/scan". pathKnown is set once any path fits, even under
// another method. `parameters` is written only on success.
const RestService::Route* RestService::match(const std::vector<std::string>& segments, const std::string& method,
                                             std::map<std::string, std::string>& parameters, bool& pathKnown) const {
    for (const auto& entry : routes_) {
        if (entry.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> found;
        bool same = true;
        for (std::size_t i = 0; i < segments.size() && same; ++i) {
            const std::string& declared = entry.segments[i];
            if (declared.size() > 2 && declared.front() == '{' && declared.back() == '}') {
                // A parameter never takes an empty segment: "/i2c/" has as many segments as
                // "/i2c/{address}" but does not match it.
                if (segments[i].empty()) same = false;
                else found[declared.substr(1, declared.size() - 2)] = segments[i];
            } else {
                same = declared == segments[i];
            }
        }
        if (!same) continue;
        pathKnown = true;
        // The search goes on after a wrong method, since the same path may be declared again for
        // another one.
        if (entry.route.method != method) continue;
        parameters = std::move(found);
        return &entry;
    }
    return nullptr;
}

const RestService::Route* RestService::routeOf(const HttpRequest& request) const {
    const auto segments = decodedSegments(request.path());
    if (!segments) return nullptr;
    std::map<std::string, std::string> parameters;
    bool pathKnown = false;
    return match(*segments, methodOf(request), parameters, pathKnown);
}

HttpRenderResult RestService::render(const std::shared_ptr<HttpRequest>& request) {
    // These checks stand before the login, so such a POST is refused without looking at its
    // credentials. A POST with an empty body needs no media type.
    if (request->method() == "POST") {
        if (requestSite(*request) == RequestSite::Foreign) {
            answer(*request, 403, RestJson{{"detail", "Cross-site request"}});
            return NotDoneYet{};
        }
        if (!request->content().empty() && mediaType(*request) != "application/json") {
            answer(*request, 415, RestJson{{"detail", "Unsupported Media Type"}});
            return NotDoneYet{};
        }
    }
    if (!options_.authenticate) return dispatch(request);
    auto credentials = basicCredentials(*request);
    if (!credentials) {
        // Without credentials there is nothing to check: the 401 goes out at once, and the empty
        // username keeps it out of the log.
        refuse(request, {});
        return NotDoneYet{};
    }
    // The route is looked up here only for its right; dispatch matches again after the login. An
    // unknown path or method passes no right, so an admitted account gets the 404 or 405 from
    // dispatch.
    const Route* route = routeOf(*request);
    boost::asio::co_spawn(loop_.executor(),
                          admit(this, alive_, request, std::move(*credentials),
                                route ? route->route.right : std::nullopt),
                          boost::asio::detached);
    return NotDoneYet{};
}

boost::asio::awaitable<void> RestService::admit(RestService* self, std::weak_ptr<bool> alive,
                                                std::shared_ptr<HttpRequest> request, BasicCredentials credentials,
                                                std::optional<std::string> right) {
    // Starts out as a denial, so a login check that throws is logged and then treated like a
    // failed login.
    LoginVerdict verdict{.ok = false};
    try {
        // Password and right are moved into the check; the username is kept for the refusal below.
        auto check = self->options_.authenticate(request, credentials.username,
                                                 std::move(credentials.password), std::move(right));
        verdict = co_await std::move(check);
    } catch (const std::exception& error) {
        if (!alive.lock()) co_return;
        self->logger_->error(std::string("REST login check failed: ") + error.what());
    }
    // The service may have been destroyed during the wait. `self` is a plain pointer, so it may be
    // used only while the weak pointer still locks.
    if (!alive.lock() || request->finished()) co_return;
    if (verdict.retryAfter) {
        if (!request->hasTransport()) co_return;
        // Rounded up to whole seconds, so the client is not told to come back too early: 2.1
        // becomes "3".
        request->setHeader("Retry-After",
                           std::to_string(static_cast<long long>(std::ceil(*verdict.retryAfter))));
        answer(*request, 429, RestJson{{"detail", "Too many failed logins"}});
        co_return;
    }
    // A verdict with an empty `ok` counts as denied.
    if (verdict.ok.value_or(false)) {
        // The coroutine was spawned detached, which discards its exceptions; without this catch a
        // throw from dispatch would leave the request unanswered.
        try {
            self->dispatch(request);
        } catch (const std::exception& error) {
            self->logger_->error(request->method() + " " + request->path() + " failed: " + error.what());
            answer(*request, 500, RestJson{{"detail", "Internal Server Error"}});
        }
        co_return;
    }
    std::string username = std::move(credentials.username);
    // The delay keeps no place of the server that others need.
    request->holdBack();
    // The wait is another point at which the service can go away, so the callback checks `alive`
    // again. It holds the request itself, and refuse copes with one that has ended meanwhile.
    self->loop_.callLater(self->options_.failDelay, [self, alive, request, username] {
        if (alive.lock()) self->refuse(request, username);
    });
}

void RestService::refuse(const std::shared_ptr<HttpRequest>& request, const std::string& username) {
    // Checked here as well as in answer, because a header is set first. The username only decides
    // whether a line is logged; its text is not passed on.
    if (!request->hasTransport() || request->finished()) return;
    if (!username.empty())
        outsideLog_->log(framework::LogLevel::Info, "REST access denied", request->client(),
                         "REST access denied");
    request->setHeader("WWW-Authenticate", "Basic realm=\"" + options_.realm + "\"");
    answer(*request, 401, RestJson{{"detail", "Not authenticated"}});
}

// Checks run from the outside in: path, method, path parameters, body syntax, body record. The
// first failure answers and ends the request, so a handler starts only when all have passed.
HttpRenderResult RestService::dispatch(const std::shared_ptr<HttpRequest>& request) {
    const std::string method = methodOf(*request);
    // Compared before the routes, so a GET route declared under this path would not be reached.
    // With authentication set, the description too needs a login.
    if (request->path() == "/openapi.json" && method == "GET") {
        answer(*request, 200, openApi());
        return NotDoneYet{};
    }
    const auto segments = decodedSegments(request->path());
    if (!segments) {
        answer(*request, 404, RestJson{{"detail", "Not Found"}});
        return NotDoneYet{};
    }
    std::map<std::string, std::string> parameters;
    bool pathKnown = false;
    const Route* entry = match(*segments, method, parameters, pathKnown);
    if (!entry) {
        // A path that exists under another method gives 405, one that fits no route gives 404.
        if (pathKnown) answer(*request, 405, RestJson{{"detail", "Method Not Allowed"}});
        else answer(*request, 404, RestJson{{"detail", "Not Found"}});
        return NotDoneYet{};
    }
    const RestRoute& route = entry->route;
    for (std::size_t i = 0; i < route.parameters.size(); ++i) {
        const auto& parameter = route.parameters[i];
        const std::string& value = parameters[parameter.name];
        // regex_search accepts a match anywhere in the value: "[0-9]+" lets "x1" through,
        // "^[0-9]+$" does not.
        if (!parameter.pattern.empty() && !std::regex_search(value, entry->patterns[i])) {
            answer(*request, 422,
                   RestJson{{"detail", validationDetail("string_pattern_mismatch", RestJson::array({"path", parameter.name}),
                                                        "String should match pattern '" + parameter.pattern + "'",
                                                        value)}});
            return NotDoneYet{};
        }
    }
    // The body stays null when the route declares none, in which case any content is ignored, or
    // when an optional one is empty.
    RestCall call{std::move(parameters), nullptr};
    if (route.body) {
        const std::string& content = request->content();
        if (content.empty()) {
            if (route.body->required) {
                answer(*request, 422,
                       RestJson{{"detail", validationDetail("missing", RestJson::array({"body"}), "Field required", nullptr)}});
                return NotDoneYet{};
            }
        } else {
            call.body = framework::parseJson<RestJson>(content, false);
            // Broken JSON shows up as a discarded value, which differs from a valid `null`; that
            // one goes on to validate.
            if (call.body.is_discarded()) {
                answer(*request, 422,
                       RestJson{{"detail", validationDetail("json_invalid", RestJson::array({"body"}), "JSON decode error",
                                                            RestJson::object())}});
                return NotDoneYet{};
            }
            if (route.body->validate) {
                try {
                    route.body->validate(call.body);
                } catch (const RestValidationError& error) {
                    // The record's member names follow "body": a location of "limits", "max" is
                    // answered as ["body", "limits", "max"].
                    RestJson location = RestJson::array({"body"});
                    for (const auto& name : error.location()) location.push_back(name);
                    answer(*request, 422, RestJson{{"detail", validationDetail(error.type(), location, error.what(), call.body)}});
                    return NotDoneYet{};
                }
            }
        }
    }
    // Copied so that the running coroutine does not depend on the route table.
    RestHandler handler = route.handler;
    boost::asio::co_spawn(loop_.executor(), serve(request, std::move(handler), std::move(call), logger_),
                          boost::asio::detached);
    return NotDoneYet{};
}

// Built anew from the included routes at each call. The containers start as explicit objects so
// that empty ones appear as {} and not as null.
RestJson RestService::openApi() const {
    RestJson paths = RestJson::object();
    bool validates = false;
    for (const auto& entry : routes_) {
        const RestRoute& route = entry.route;
        std::string path;
        for (const auto& segment : entry.segments) path += "/" + segment;
        RestJson operation = RestJson::object();
        if (!entry.tags.empty()) operation["tags"] = entry.tags;
        operation["summary"] = route.summary;
        operation["description"] = route.description;
        operation["operationId"] = route.name;
        if (!route.parameters.empty()) {
            RestJson parameters = RestJson::array();
            for (const auto& parameter : route.parameters) {
                RestJson schema{{"type", "string"}};
                if (!parameter.pattern.empty()) schema["pattern"] = parameter.pattern;
                parameters.push_back(RestJson{{"name", parameter.name},
                                              {"in", "path"},
                                              {"required", true},
                                              {"description", parameter.description},
                                              {"schema", schema}});
            }
            operation["parameters"] = parameters;
        }
        if (route.body) {
            operation["requestBody"] = RestJson{
                {"description", route.body->description},
                {"required", route.body->required},
                {"content", {{"application/json", {{"schema", RestRouter::ref(route.body->schemaName)}}}}}};
        }
        RestJson responses = RestJson::object();
        for (const auto& declared : route.answers) {
            RestJson response{{"description", declared.description}};
            if (!declared.schema.is_null()) response["content"] = {{"application/json", {{"schema", declared.schema}}}};
            responses[std::to_string(declared.status)] = response;
        }
        // dispatch can answer 422 by itself for routes with parameters or a body, so it is
        // published for these, replacing a 422 the route declared.
        if (!route.parameters.empty() || route.body) {
            validates = true;
            responses["422"] = RestJson{
                {"description", "Validation Error"},
                {"content", {{"application/json", {{"schema", RestRouter::ref("HTTPValidationError")}}}}}};
        }
        operation["responses"] = responses;
        std::string method = route.method;
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Indexing by path first puts GET and POST of one path into the same object.
        paths[path][method] = operation;
    }
    // A copy, so the two validation records appear in the description without entering the
    // included schemas; they are added only when some route refers to them.
    RestJson schemas = schemas_;
    if (validates) {
        schemas["HTTPValidationError"] = RestJson{
            {"type", "object"},
            {"properties", {{"detail", {{"type", "array"}, {"items", RestRouter::ref("ValidationError")}}}}}};
        RestJson location{{"type", "array"}};
        location["items"]["anyOf"] = RestJson::array({RestJson{{"type", "string"}}, RestJson{{"type", "integer"}}});
        RestJson error{{"type", "object"}, {"required", RestJson::array({"loc", "msg", "type"})}};
        error["properties"]["loc"] = location;
        error["properties"]["msg"] = RestJson{{"type", "string"}};
        error["properties"]["type"] = RestJson{{"type", "string"}};
        schemas["ValidationError"] = error;
    }
    return RestJson{{"openapi", "3.1.0"},
                    {"info", {{"title", options_.title}, {"version", options_.version}}},
                    {"paths", paths},
                    {"components", {{"schemas", schemas}}}};
}

}  // namespace net
