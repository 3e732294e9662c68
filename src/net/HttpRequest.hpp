#pragma once
// One HTTP request and its response, as the resources of HttpServer see them. The server builds
// it from the parsed head and body; tests build it directly. Every operation runs on the loop
// thread. The response is sent when finish() is called, at once or later (after a render that
// returned NotDoneYet); a request whose connection closes first is told through notifyFinish().

#include "framework/async/Deferred.hpp"
#include "framework/util/OrderedMap.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Field name -> its values in arrival order: query fields first, then form fields of the body.
using HttpArgs = framework::OrderedMap<std::string, std::vector<std::string>>;

class HttpRequest {
  public:
    struct Head {
        std::string method = "GET";
        // Request target as received ("/a/b?x=1").
        std::string uri = "/";
        std::vector<std::pair<std::string, std::string>> headers = {};
        std::string body = {};
        // Peer address as text ("127.0.0.1").
        std::string client = {};
    };

    // Parses the path, the query and a form body (url-encoded or multipart). A malformed
    // multipart body gives no form fields.
    explicit HttpRequest(Head head);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    ~HttpRequest();

    const std::string& method() const { return head_.method; }
    const std::string& uri() const { return head_.uri; }
    // Raw path bytes, without the query and undecoded.
    const std::string& path() const { return path_; }
    const HttpArgs& args() const { return args_; }
    const std::string& client() const { return head_.client; }
    const std::string& content() const { return head_.body; }
    // Header names compare without regard to case.
    bool hasHeader(std::string_view name) const;
    std::optional<std::string> getHeader(std::string_view name) const;
    std::vector<std::string> getRawHeaders(std::string_view name) const;

    // Response side. A later setHeader of the same name replaces the value.
    void setHeader(std::string_view name, std::string_view value);
    void setResponseCode(int code) { code_ = code; }
    int responseCode() const { return code_; }
    const std::vector<std::pair<std::string, std::string>>& responseHeaders() const {
        return responseHeaders_;
    }
    std::optional<std::string> responseHeader(std::string_view name) const;
    // Appends to the body; throws std::logic_error after finish().
    void write(std::string_view bytes);
    const std::string& written() const { return written_; }
    // Transport: moves the finished body out.
    std::string releaseWritten() { return std::move(written_); }
    // Completes the response (once; throws std::logic_error on a second call) and hands it to
    // the transport. notifyFinish() deferreds succeed.
    void finish();
    bool finished() const { return finished_; }
    // A deferred that succeeds when the response is finished and fails when the connection is
    // lost first. Each call gives a new one.
    framework::Deferred notifyFinish();

    // Present while the connection is open.
    bool hasTransport() const { return transport_; }
    // The answer is held back on purpose (the delay of a refused login): the connection does
    // not count as being served, so a full server lets it give way to a new one.
    void holdBack(bool on = true) { heldBack_ = on; }
    bool heldBack() const { return heldBack_; }
    // Per-request flags of the resources; a missing flag reads as false.
    bool flag(const std::string& name) const;
    void setFlag(const std::string& name, bool value) { flags_[name] = value; }

    // Transport side (the server, or a test acting as one).
    void setFinishHandler(std::function<void()> handler) { onFinish_ = std::move(handler); }
    // The connection closed: the transport goes, pending notifyFinish() deferreds fail.
    void connectionLost();
    void attachTransport() { transport_ = true; }

  private:
    Head head_;
    std::string path_;
    HttpArgs args_;
    int code_ = 200;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    std::string written_;
    bool finished_ = false;
    bool transport_ = true;
    bool lost_ = false;
    bool heldBack_ = false;
    std::vector<framework::Deferred> finishWaiters_;
    std::map<std::string, bool> flags_;
    std::function<void()> onFinish_;
};

// Percent-decoding of a form or query component ('+' is a blank).
std::string urlDecode(std::string_view text);
// Fields of "a=1&b=2" appended to `args`.
void parseUrlEncoded(std::string_view text, HttpArgs& args);
// Fields of a multipart/form-data body; false when it is malformed (then `args` is unchanged).
bool parseMultipart(std::string_view contentType, std::string_view body, HttpArgs& args);

// User and password of an "Authorization: Basic ..." header (the first one); none without one or
// when it is no valid base64 text of "user:password".
struct BasicCredentials {
    std::string username;
    std::string password;
};
std::optional<BasicCredentials> basicCredentials(const HttpRequest& request);

// The media type of the request's Content-Type ("application/json" of
// "Application/JSON; charset=utf-8"), lower case; empty without one.
std::string mediaType(const HttpRequest& request);

// Where a request comes from, as far as a browser tells: Foreign when its Sec-Fetch-Site names
// another site, or its Origin (else its Referer) names another host than the Host it was sent to
// (or another port, when the Host names one: a TLS front end sends the name alone);
// Same when one of them names this origin (or the user's own navigation); Unknown when it
// carries none of them (a client that is no browser, or an older browser on a page that sends
// no referrer).
enum class RequestSite { Same, Foreign, Unknown };
RequestSite requestSite(const HttpRequest& request);

// The outcome of checking Basic credentials.
struct LoginVerdict {
    // True: admitted, false: refused, none: the check failed.
    std::optional<bool> ok;
    // Seconds the peer has to wait (answered 429 with "Retry-After"): it was not checked.
    std::optional<double> retryAfter = std::nullopt;
    // With retryAfter: too many logins wait for their check, not too many failed.
    bool busy = false;
};

}  // namespace net
