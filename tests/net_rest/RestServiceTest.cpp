// The REST service's own refusals, handler answers and API description, with requests built
// directly (no socket) on a virtual loop; a flood of refused logins against its listener.
#include "net/RestService.hpp"

#include "framework/async/Loop.hpp"
#include "framework/util/JsonParse.hpp"
#include "net/HttpRequest.hpp"
#include "support/NestedJson.hpp"
#include "support/ProcessLogFile.hpp"
#include "support/SourcedHttpClient.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace net::test {
namespace {

boost::asio::awaitable<RestJson> echo(RestCall call) {
    RestJson out{{"path", call.path}, {"body", call.body}};
    co_return out;
}

boost::asio::awaitable<RestJson> refuse(RestCall) {
    throw HttpError(418, RestJson{{"why", "teapot"}});
    co_return nullptr;
}

boost::asio::awaitable<RestJson> broken(RestCall) {
    throw std::runtime_error("handler broke");
    co_return nullptr;
}

struct Bench {
    Bench() {
        RestRouter router("/v9", {"demo"});
        router.addSchema("Thing", RestJson{{"type", "object"}});
        router.addRoute(RestRoute{.method = "GET", .path = "/things/{id}", .name = "get_thing",
                                  .summary = "One thing", .description = "Gets one thing.",
                                  .parameters = {{.name = "id", .description = "Its id.", .pattern = "^[0-9]{2}$"}},
                                  .answers = {{200, "The thing", RestRouter::ref("Thing")}},
                                  .handler = [](RestCall call) {
                                      ++calls();
                                      return echo(std::move(call));
                                  }});
        router.addRoute(RestRoute{
            .method = "POST", .path = "/things/{id}", .name = "set_thing",
            .parameters = {{.name = "id", .pattern = "^[0-9]{2}$"}},
            .body = RestBody{.schemaName = "Thing",
                             .validate = [](const RestJson& body) {
                                 if (!body.is_object())
                                     throw RestValidationError({}, "model_attributes_type", "Input should be an object");
                                 if (body.contains("n") && !body["n"].is_number_integer())
                                     throw RestValidationError({"n"}, "int_type", "Input should be a valid integer");
                             }},
            .handler = [](RestCall call) {
                ++calls();
                return echo(std::move(call));
            }});
        router.addRoute(RestRoute{.method = "GET", .path = "/teapot", .name = "teapot", .handler = refuse});
        router.addRoute(RestRoute{.method = "GET", .path = "/broken", .name = "broken", .handler = broken});
        service.include(router);
        calls() = 0;
    }
    static int& calls() {
        static int n = 0;
        return n;
    }
    std::shared_ptr<HttpRequest> send(std::string method, std::string uri, std::string body = {},
                                      std::vector<std::pair<std::string, std::string>> headers = {
                                          {"Content-Type", "application/json"}}) {
        auto request = std::make_shared<HttpRequest>(HttpRequest::Head{
            .method = std::move(method), .uri = std::move(uri), .headers = std::move(headers), .body = std::move(body)});
        service.render(request);
        loop.runUntil([&] { return request->finished(); }, 5);
        return request;
    }
    framework::Loop loop{framework::Loop::Mode::Virtual};
    RestService service{loop, RestServiceOptions{.title = "Demo"}};
};

std::string deepBody(std::size_t depth) {
    return testsupport::nestedJson(depth, "0", testsupport::Nesting::Objects);
}

TEST(RestService, AnswersAndRefusals) {
    Bench bench;
    struct Case {
        const char* name;
        const char* method;
        const char* uri;
        std::string body;
        int status;
        std::string answer;
        bool handled;
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    } cases[] = {
        {"path parameter decoded", "GET", "/v9/things/%34%32", "", 200,
         R"({"path":{"id":"42"},"body":null})", true},
        {"HEAD like GET", "HEAD", "/v9/things/42", "", 200, R"({"path":{"id":"42"},"body":null})",
         true},
        {"pattern", "GET", "/v9/things/123", "", 422,
         R"({"detail":[{"type":"string_pattern_mismatch","loc":["path","id"],"msg":"String should match pattern '^[0-9]{2}$'","input":"123"}]})",
         false},
        {"unknown path", "GET", "/v9/nothing", "", 404, R"({"detail":"Not Found"})", false},
        {"no prefix", "GET", "/things/42", "", 404, R"({"detail":"Not Found"})", false},
        {"broken escape", "GET", "/v9/things/%4", "", 404, R"({"detail":"Not Found"})", false},
        {"other method", "POST", "/v9/teapot", "", 405, R"({"detail":"Method Not Allowed"})",
         false},
        {"body given", "POST", "/v9/things/42", R"({"n":1})", 200,
         R"({"path":{"id":"42"},"body":{"n":1}})", true},
        {"body missing", "POST", "/v9/things/42", "", 422,
         R"({"detail":[{"type":"missing","loc":["body"],"msg":"Field required","input":null}]})",
         false},
        {"body no JSON", "POST", "/v9/things/42", "{", 422,
         R"({"detail":[{"type":"json_invalid","loc":["body"],"msg":"JSON decode error","input":{}}]})",
         false},
        {"body nested deeper than the bound", "POST", "/v9/things/42",
         deepBody(framework::kJsonMaxDepth + 1), 422,
         R"({"detail":[{"type":"json_invalid","loc":["body"],"msg":"JSON decode error","input":{}}]})",
         false},
        {"body nested as deep as the bound", "POST", "/v9/things/42",
         deepBody(framework::kJsonMaxDepth), 200,
         R"({"path":{"id":"42"},"body":)" + deepBody(framework::kJsonMaxDepth) + "}", true},
        {"body misfit", "POST", "/v9/things/42", R"({"n":"x"})", 422,
         R"({"detail":[{"type":"int_type","loc":["body","n"],"msg":"Input should be a valid integer","input":{"n":"x"}}]})",
         false},
        {"handler's own error", "GET", "/v9/teapot", "", 418, R"({"detail":{"why":"teapot"}})",
         false},
        {"handler failure", "GET", "/v9/broken", "", 500, R"({"detail":"Internal Server Error"})",
         false},
        {"JSON with its charset", "POST", "/v9/things/42", R"({"n":1})", 200,
         R"({"path":{"id":"42"},"body":{"n":1}})", true, {{"Content-Type", "Application/JSON; charset=utf-8"}}},
        // What a form of another page can send without asking first.
        {"text/plain body", "POST", "/v9/things/42", R"({"n":1})", 415, R"({"detail":"Unsupported Media Type"})",
         false, {{"Content-Type", "text/plain"}}},
        {"form body", "POST", "/v9/things/42", R"({"n":1})", 415, R"({"detail":"Unsupported Media Type"})",
         false, {{"Content-Type", "application/x-www-form-urlencoded"}}},
        {"no media type", "POST", "/v9/things/42", R"({"n":1})", 415, R"({"detail":"Unsupported Media Type"})",
         false, {}},
        {"another site's origin", "POST", "/v9/things/42", R"({"n":1})", 403, R"({"detail":"Cross-site request"})",
         false, {{"Content-Type", "application/json"}, {"Host", "10.0.0.5:8000"}, {"Origin", "http://evil.example"}}},
        {"another site, as the browser names it", "POST", "/v9/things/42", R"({"n":1})", 403,
         R"({"detail":"Cross-site request"})", false,
         {{"Content-Type", "application/json"}, {"Sec-Fetch-Site", "cross-site"}}},
        {"its own origin", "POST", "/v9/things/42", R"({"n":1})", 200, R"({"path":{"id":"42"},"body":{"n":1}})", true,
         {{"Content-Type", "application/json"}, {"Host", "10.0.0.5:8000"}, {"Origin", "http://10.0.0.5:8000"}}},
        {"its own name, through a TLS front end", "POST", "/v9/things/42", R"({"n":1})", 200,
         R"({"path":{"id":"42"},"body":{"n":1}})", true,
         {{"Content-Type", "application/json"}, {"Host", "charger-17.example.net"},
          {"Origin", "https://Charger-17.example.net"}, {"Sec-Fetch-Site", "same-origin"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench::calls() = 0;
        auto request = bench.send(c.method, c.uri, c.body, c.headers);
        ASSERT_TRUE(request->finished());
        EXPECT_EQ(request->responseCode(), c.status);
        EXPECT_EQ(request->written(), c.answer);
        EXPECT_EQ(request->responseHeader("Content-Type"), "application/json");
        EXPECT_EQ(Bench::calls(), c.handled ? 1 : 0);
    }
}

TEST(RestService, ARequestWhoseClientLeftGetsNothingWritten) {
    Bench bench;
    auto request = std::make_shared<HttpRequest>(HttpRequest::Head{.uri = "/v9/things/42"});
    bench.service.render(request);
    request->connectionLost();
    bench.loop.runUntil([] { return Bench::calls() == 1; }, 5);
    bench.loop.runReady();
    EXPECT_EQ(Bench::calls(), 1);
    EXPECT_FALSE(request->finished());
    EXPECT_TRUE(request->written().empty());
}

TEST(RestService, ApiDescriptionNamesRoutesParametersAndAnswers) {
    Bench bench;
    auto request = bench.send("GET", "/openapi.json");
    ASSERT_EQ(request->responseCode(), 200);
    const RestJson doc = RestJson::parse(request->written());
    EXPECT_EQ(doc["openapi"], "3.1.0");
    EXPECT_EQ(doc["info"]["title"], "Demo");
    const RestJson& get = doc["paths"]["/v9/things/{id}"]["get"];
    EXPECT_EQ(get["summary"], "One thing");
    EXPECT_EQ(get["description"], "Gets one thing.");
    EXPECT_EQ(get["operationId"], "get_thing");
    EXPECT_EQ(get["tags"], RestJson::array({"demo"}));
    EXPECT_EQ(get["parameters"].at(0)["name"], "id");
    EXPECT_EQ(get["parameters"].at(0)["in"], "path");
    EXPECT_EQ(get["parameters"].at(0)["schema"]["pattern"], "^[0-9]{2}$");
    EXPECT_EQ(get["responses"]["200"]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/Thing");
    EXPECT_TRUE(get["responses"].contains("422"));
    const RestJson& post = doc["paths"]["/v9/things/{id}"]["post"];
    EXPECT_EQ(post["requestBody"]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/Thing");
    EXPECT_TRUE(doc["components"]["schemas"].contains("Thing"));
    EXPECT_TRUE(doc["components"]["schemas"].contains("HTTPValidationError"));
    EXPECT_FALSE(doc["paths"]["/v9/teapot"]["get"]["responses"].contains("422"));
}

TEST(RestService, ListensOnLoopbackOnly) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    for (const char* address : {"0.0.0.0", "::", "10.0.0.1", "localhost", ""}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(RestService(loop, RestServiceOptions{.address = address}), std::invalid_argument);
    }
    for (const char* address : {"127.0.0.1", "127.4.210.2", "::1"}) {
        SCOPED_TRACE(address);
        EXPECT_NO_THROW(RestService(loop, RestServiceOptions{.address = address}));
    }
}

// Admits anna, who has no right "DEBUG"; a login from 10.9.9.9 has to wait 2.5 s and is not
// checked.
boost::asio::awaitable<LoginVerdict> onlyAnna(std::shared_ptr<HttpRequest> request,
                                              std::string username, std::string password,
                                              std::optional<std::string> right) {
    if (request->client() == "10.9.9.9") co_return LoginVerdict{.ok = false, .retryAfter = 2.5};
    co_return LoginVerdict{.ok = username == "anna" && password == "s3cret:x" && right != "DEBUG"};
}

TEST(RestService, WithAnAuthenticatorEveryRequestNeedsBasicCredentialsItAccepts) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    // An authenticator allows an address beyond loopback.
    EXPECT_NO_THROW(RestService(loop, RestServiceOptions{.address = "0.0.0.0", .authenticate = onlyAnna}));
    RestService service(loop, RestServiceOptions{.authenticate = onlyAnna, .failDelay = 5.0});
    RestRouter router("/v1");
    int calls = 0;
    router.addRoute(RestRoute{.path = "/things", .name = "things", .handler = [&calls](RestCall call) {
                                  ++calls;
                                  return echo(std::move(call));
                              }});
    router.addRoute(RestRoute{.path = "/switch", .name = "switch", .handler = [&calls](RestCall call) {
                                  ++calls;
                                  return echo(std::move(call));
                              }, .right = "DEBUG"});
    service.include(router);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* uri;
        int status;
        // Virtual seconds before the answer.
        double delay;
        std::string client = "127.0.0.1";
    } cases[] = {
        {"no credentials", {}, "/v1/things", 401, 0.0},
        {"other scheme",
         {{"Authorization", "Bearer YW5uYTpzM2NyZXQ6eA=="}},
         "/v1/things",
         401,
         0.0},
        {"not base64", {{"Authorization", "Basic ***"}}, "/v1/things", 401, 0.0},
        {"no colon", {{"Authorization", "Basic YW5uYQ=="}}, "/v1/things", 401, 0.0},
        {"wrong password", {{"Authorization", "Basic YW5uYTp3cm9uZw=="}}, "/v1/things", 401, 5.0},
        {"API description without credentials", {}, "/openapi.json", 401, 0.0},
        // "anna:s3cret:x": the password is everything after the first colon.
        {"accepted", {{"Authorization", "Basic YW5uYTpzM2NyZXQ6eA=="}}, "/v1/things", 200, 0.0},
        {"accepted, API description",
         {{"Authorization", "Basic YW5uYTpzM2NyZXQ6eA=="}},
         "/openapi.json",
         200,
         0.0},
        {"accepted, a route that needs a right the account lacks",
         {{"Authorization", "Basic YW5uYTpzM2NyZXQ6eA=="}},
         "/v1/switch",
         401,
         5.0},
        {"accepted, unknown path",
         {{"Authorization", "Basic YW5uYTpzM2NyZXQ6eA=="}},
         "/v1/other",
         404,
         0.0},
        {"peer has to wait",
         {{"Authorization", "Basic YW5uYTpzM2NyZXQ6eA=="}},
         "/v1/things",
         429,
         0.0,
         "10.9.9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        auto request = std::make_shared<HttpRequest>(
            HttpRequest::Head{.uri = c.uri, .headers = c.headers, .client = c.client});
        const double start = loop.monotonic();
        service.render(request);
        loop.runReady();
        if (c.delay > 0) {
            EXPECT_FALSE(request->finished());
            // The delay gives the connection's place up.
            EXPECT_TRUE(request->heldBack());
            loop.advance(c.delay - 0.01);
            EXPECT_FALSE(request->finished());
        }
        loop.runUntil([&] { return request->finished(); }, 10);
        ASSERT_TRUE(request->finished());
        EXPECT_NEAR(loop.monotonic() - start, c.delay, 0.02);
        EXPECT_EQ(request->responseCode(), c.status);
        EXPECT_EQ(calls, c.status == 200 && std::string(c.uri) == "/v1/things" ? 1 : 0);
        bool challenged = false;
        for (const auto& [name, value] : request->responseHeaders())
            challenged |= name == "WWW-Authenticate" && value == "Basic realm=\"REST\"";
        EXPECT_EQ(challenged, c.status == 401);
        if (c.status == 429) {
            EXPECT_EQ(request->responseHeader("Retry-After"), "3");
            EXPECT_EQ(RestJson::parse(request->written()),
                      RestJson({{"detail", "Too many failed logins"}}));
        }
    }
}

// 10,000 refused logins against the running listener, each from an address of its own: the
// process log keeps its boot lines and grows by little; the refusals are outside lines, bounded.
TEST(RestService, RefusedLoginsAreOutsideLinesAndLeaveTheProcessLogItsHistory) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    testsupport::ProcessLogFile log(loop);
    RestService service(loop, RestServiceOptions{.authenticate = onlyAnna, .failDelay = 5.0});
    RestRouter router("/v1");
    router.addRoute(RestRoute{.path = "/things", .name = "things", .handler = echo});
    service.include(router);
    service.listen();
    constexpr int kLogins = 10000;
    constexpr int kBatch = 16;
    int refused = 0;
    for (int first = 0; first < kLogins; first += kBatch) {
        std::vector<std::unique_ptr<testsupport::SourcedHttpClient>> batch;
        for (int n = first; n < first + kBatch; ++n)
            batch.push_back(std::make_unique<testsupport::SourcedHttpClient>(
                "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250),
                service.port(), testsupport::basicGet("/v1/things", "anna:guess")));
        const auto allEnded = [&] {
            bool all = true;
            for (auto& client : batch) all = client->poll() && all;
            return all;
        };
        // Every request is taken in and waits out its delay, then all are answered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!allEnded() && std::chrono::steady_clock::now() < deadline) loop.advance(0.5);
        for (const auto& client : batch) refused += client->status() == 401;
    }
    EXPECT_EQ(refused, kLogins);
    EXPECT_TRUE(log.keepsBoot());
    EXPECT_LT(log.grown(), 256u * 1024) << log.grown();
    EXPECT_EQ(testsupport::ProcessLogFile::countOf(log.text(), "REST access denied"), 0u);
    const std::string outside = log.outsideText();
    EXPECT_GE(testsupport::ProcessLogFile::countOf(outside, "RestService.Outside: REST access denied"), 1u);
    EXPECT_LT(outside.size(), 1024u * 1024) << outside.size();
}

TEST(RestRouter, DeclaredParametersMustMatchThePath) {
    RestRouter router("/v1");
    auto handler = [](RestCall call) { return echo(std::move(call)); };
    EXPECT_THROW(router.addRoute(RestRoute{.path = "/a/{x}", .handler = handler}), std::invalid_argument);
    EXPECT_THROW(router.addRoute(RestRoute{.path = "/a", .parameters = {{.name = "x"}}, .handler = handler}),
                 std::invalid_argument);
    EXPECT_THROW(router.addRoute(RestRoute{.path = "/a"}), std::invalid_argument);
    EXPECT_NO_THROW(router.addRoute(RestRoute{.path = "/a/{x}", .parameters = {{.name = "x"}}, .handler = handler}));
}

}  // namespace
}  // namespace net::test
