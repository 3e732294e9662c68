#include "net/WebSocketReconnectingClientFactory.hpp"

#include "net/ReconnectDelay.hpp"
#include "net/WebSocketUrl.hpp"
#include "net/detail/StreamConnect.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <stdexcept>

namespace net {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using namespace detail;

constexpr std::size_t kDefaultMaxMessageSize = 1024 * 1024;
constexpr double kDefaultCloseHandshakeTimeout = 1.0;

bool isToken(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                      std::string_view::npos;
    });
}

bool isFieldValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void checkHeaders(const std::optional<HeaderSet>& headers) {
    if (!headers) return;
    for (const auto& [name, value] : *headers) {
        if (!isToken(name)) throw std::invalid_argument("bad header name '" + name + "'");
        if (!isFieldValue(value)) throw std::invalid_argument("bad value of header '" + name + "'");
    }
}

void checkText(const std::optional<std::string>& value, const char* what) {
    if (value && !isFieldValue(*value)) throw std::invalid_argument(std::string("bad ") + what);
}

}  // namespace

struct WebSocketReconnectingClientFactory::Core {
    explicit Core(framework::Loop& l) : loop(l), wake(l) {}

    framework::Loop& loop;
    WebSocketReconnectingClientFactory* owner = nullptr;
    std::string url;
    WebSocketUrl parsed;
    std::optional<std::string> origin;
    std::vector<std::string> protocols;
    std::optional<std::string> useragent;
    std::optional<HeaderSet> headers;
    std::optional<std::string> proxy;
    WebSocketProtocolOptions options;
    std::shared_ptr<const TlsClientContext> tls;
    double timeout = 30.0;
    // Counts the failed attempts since the last open connection.
    ReconnectDelay delay;
    unsigned attempts = 0;
    bool stopped = false;
    bool disrupted = false;
    bool connected = false;
    bool opening = false;
    bool failureLogged = false;
    framework::AsyncEvent wake;
    framework::TaskPtr task;
    std::shared_ptr<WebSocketClientProtocol::Transport> session;

    framework::LoggerLike& log() {
        if (owner && owner->logger) return *owner->logger;
        static const std::shared_ptr<framework::Logger> fallback =
            framework::getLogger("WebSocket");
        return *fallback;
    }
};

namespace {

using CorePtr = std::shared_ptr<WebSocketReconnectingClientFactory::Core>;

struct Outgoing {
    std::string payload;
    bool binary = false;
};

// One connection: the Beast stream, the outgoing queue drained by one writer, keep-alive pings.
template <class Ws>
class Session : public WebSocketClientProtocol::Transport,
                public std::enable_shared_from_this<Session<Ws>> {
  public:
    template <class... Args>
    Session(framework::Loop& l, WebSocketProtocolOptions o, Args&&... args)
        : loop(l), options(std::move(o)), ws(std::forward<Args>(args)...), wake(l) {}

    void sendMessage(std::string payload, bool isBinary) override {
        if (!open || closeRequested) return;
        outgoing.push_back(Outgoing{std::move(payload), isBinary});
        wake.set();
    }
    void sendClose(std::optional<int> code, std::string reason) override {
        if (!open || closeRequested) return;
        closeRequested = true;
        closeCode = code.value_or(1000);
        closeReason = std::move(reason);
        wake.set();
        const double limit = options.closeHandshakeTimeout.value_or(kDefaultCloseHandshakeTimeout);
        closeDeadline = loop.callLater(limit, [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->dropConnection();
        });
    }
    void dropConnection() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
    }
    bool isOpen() const override { return open; }
    void probe(double timeout, std::function<void(bool)> done) override {
        if (!open || closeRequested) {
            loop.post([done = std::move(done)] { done(false); });
            return;
        }
        probes.push_back(std::move(done));
        if (probes.size() > 1) return;
        pingDue = true;
        wake.set();
        probeDeadline = loop.callLater(timeout, [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->endProbes(false);
        });
    }
    // Every waiting probe learns whether a pong came.
    void endProbes(bool answered) {
        probeDeadline.cancel();
        for (auto& done : std::exchange(probes, {})) done(answered);
    }

    // A failed connection: dropped, or closed with a closing handshake.
    void failConnection(int code, std::string reason) {
        failReason = reason;
        if (options.failByDrop.value_or(false) || !open)
            dropConnection();
        else
            sendClose(code, std::move(reason));
    }

    void schedulePing() {
        const double interval = options.autoPingInterval.value_or(0.0);
        if (interval <= 0) return;
        pingTimer = loop.callLater(interval, [weak = this->weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->open) return;
            self->pingDue = true;
            self->wake.set();
            self->schedulePing();
        });
    }

    void pingSent() {
        const double limit = options.autoPingTimeout.value_or(0.0);
        if (limit <= 0 || pongDeadline.active()) return;
        pongDeadline = loop.callLater(limit, [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->failConnection(1001, "WebSocket ping timed out");
        });
    }

    void stopTimers() {
        pingTimer.cancel();
        pongDeadline.cancel();
        closeDeadline.cancel();
        endProbes(false);
    }

    framework::Loop& loop;
    WebSocketProtocolOptions options;
    Ws ws;
    framework::AsyncEvent wake;
    std::deque<Outgoing> outgoing;
    bool open = false;
    bool ended = false;
    bool closeRequested = false;
    bool closeSent = false;
    bool pingDue = false;
    int closeCode = 1000;
    std::string closeReason;
    std::string failReason;
    framework::DelayedCall pingTimer;
    framework::DelayedCall pongDeadline;
    framework::DelayedCall closeDeadline;
    framework::DelayedCall probeDeadline;
    std::vector<std::function<void(bool)>> probes;
};

template <class Ws>
asio::awaitable<void> writeLoop(std::shared_ptr<Session<Ws>> s) {
    while (!s->ended) {
        if (s->closeRequested && !s->closeSent) {
            s->closeSent = true;
            websocket::close_reason reason(static_cast<websocket::close_code>(s->closeCode),
                                           s->closeReason);
            auto [ec] = co_await s->ws.async_close(reason, kUseTuple);
            if (ec) s->dropConnection();
            continue;
        }
        if (s->pingDue && !s->closeSent) {
            s->pingDue = false;
            auto [ec] = co_await s->ws.async_ping({}, kUseTuple);
            if (ec) {
                s->dropConnection();
                break;
            }
            s->pingSent();
            continue;
        }
        if (!s->outgoing.empty() && !s->closeSent) {
            Outgoing next = std::move(s->outgoing.front());
            s->outgoing.pop_front();
            s->ws.text(!next.binary);
            auto [ec, n] = co_await s->ws.async_write(asio::buffer(next.payload), kUseTuple);
            if (ec) {
                s->dropConnection();
                break;
            }
            continue;
        }
        s->wake.clear();
        co_await s->wake.wait();
    }
}

struct CloseInfo {
    bool wasClean = false;
    std::optional<int> code;
    std::string reason;
};

// Runs an open connection until it ends: reads messages for the protocol; the writer runs as a
// task of its own.
template <class Ws>
asio::awaitable<CloseInfo> serveConnection(CorePtr core, std::shared_ptr<Session<Ws>> s,
                                           std::shared_ptr<WebSocketClientProtocol> protocol) {
    auto writer = framework::Task::create(core->loop, writeLoop(s), "WebSocket-write");
    s->schedulePing();
    beast::flat_buffer buffer;
    CloseInfo info;
    for (;;) {
        auto [ec, n] = co_await s->ws.async_read(buffer, kUseTuple);
        if (ec) {
            if (ec == websocket::error::closed) {
                info.wasClean = true;
                info.code = static_cast<int>(s->ws.reason().code);
                info.reason = std::string(s->ws.reason().reason.c_str());
            } else {
                info.reason = s->failReason.empty() ? ec.message() : s->failReason;
            }
            break;
        }
        const bool binary = !s->ws.got_text();
        std::string payload = beast::buffers_to_string(buffer.data());
        buffer.consume(n);
        // Once stopped nothing reaches the protocol; reading goes on until the closing
        // handshake (or the dropped connection) ends the connection.
        if (core->stopped) continue;
        protocol->onMessage(payload, binary);
    }
    s->open = false;
    s->ended = true;
    s->stopTimers();
    s->dropConnection();
    s->wake.set();
    co_await writer->wait();
    co_return info;
}

template <class Ws>
void installHandshakeFields(Ws& ws, const WebSocketReconnectingClientFactory::Core& core) {
    std::string offered;
    for (const auto& p : core.protocols) {
        if (p.empty()) continue;
        if (!offered.empty()) offered += ", ";
        offered += p;
    }
    ws.set_option(
        websocket::stream_base::decorator([offered, origin = core.origin, agent = core.useragent,
                                           headers = core.headers](websocket::request_type& req) {
            if (!offered.empty()) req.set(http::field::sec_websocket_protocol, offered);
            if (origin) req.set(http::field::origin, *origin);
            if (agent) req.set(http::field::user_agent, *agent);
            if (headers)
                for (const auto& [name, value] : *headers) req.set(name, value);
        }));
}

std::string hostField(const WebSocketUrl& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    const bool defaultPort = url.port == (url.secure ? 443 : 80);
    return defaultPort ? host : host + ":" + std::to_string(url.port);
}

// One attempt on a connected stream: TLS and the opening handshake, then the open connection.
// Returns once the connection has ended; throws ConnectError when it never opened (after the
// protocol was told).
template <class Ws>
asio::awaitable<void> runSession(CorePtr core, std::shared_ptr<Session<Ws>> s,
                                 std::shared_ptr<tcp::resolver> resolver) {
    const WebSocketUrl url = core->parsed;
    const std::string peer = endpointText(url.host, url.port);
    {
        Deadline deadline(core->loop, core->timeout,
                          [weak = std::weak_ptr<Session<Ws>>(s), resolver] {
                              resolver->cancel();
                              if (auto alive = weak.lock()) alive->dropConnection();
                          });
        co_await connectTcp(beast::get_lowest_layer(s->ws), url.host, url.port, deadline, resolver);
    }
    if (core->stopped || !core->owner) co_return;
    std::shared_ptr<WebSocketClientProtocol> protocol = core->owner->protocol->buildProtocol();
    protocol->attach(s, WebSocketClientProtocol::ConnectionInfo{
                            .selectedProtocol = {},
                            .peer = peer,
                            .logFrames = core->owner && core->owner->logFrames,
                            .logger = core->owner ? core->owner->logger : nullptr});
    core->session = s;
    std::string failure;
    try {
        if constexpr (!std::is_same_v<Ws, websocket::stream<tcp::socket>>) {
            Deadline deadline(core->loop, core->timeout, [weak = std::weak_ptr<Session<Ws>>(s)] {
                if (auto alive = weak.lock()) alive->dropConnection();
            });
            co_await handshakeTls(s->ws.next_layer(), *core->tls, url.host, url.port, deadline);
        }
        const double limit = core->options.openHandshakeTimeout.value_or(0.0);
        Deadline deadline(core->loop, limit > 0 ? std::optional<double>(limit) : std::nullopt,
                          [weak = std::weak_ptr<Session<Ws>>(s)] {
                              if (auto alive = weak.lock()) alive->dropConnection();
                          });
        installHandshakeFields(s->ws, *core);
        s->ws.read_message_max(core->options.maxMessageSize.value_or(kDefaultMaxMessageSize));
        s->ws.control_callback(
            [weak = std::weak_ptr<Session<Ws>>(s)](websocket::frame_type kind, beast::string_view) {
                if (kind != websocket::frame_type::pong) return;
                if (auto alive = weak.lock()) {
                    alive->pongDeadline.cancel();
                    alive->endProbes(true);
                }
            });
        websocket::response_type response;
        auto [ec] =
            co_await s->ws.async_handshake(response, hostField(url), url.resource, kUseTuple);
        if (deadline.expired()) throw ConnectError("opening handshake with " + peer + " timed out");
        if (ec == websocket::error::upgrade_declined)
            throw ConnectError("opening handshake with " + peer +
                               " declined: " + std::to_string(response.result_int()) + " " +
                               std::string(response.reason()));
        if (ec) throw ConnectError("opening handshake with " + peer + " failed: " + ec.message());
        const std::string selected(response[http::field::sec_websocket_protocol]);
        if (!selected.empty() && std::find(core->protocols.begin(), core->protocols.end(),
                                           selected) == core->protocols.end())
            throw ConnectError("server " + peer + " selected subprotocol '" + selected +
                               "' that was not offered");
        auto info = protocol->connectionInfo();
        info.selectedProtocol = selected;
        protocol->attach(s, std::move(info));
    } catch (const ConnectError& e) {
        failure = e.what();
    }
    if (core->stopped) co_return;
    if (!failure.empty()) {
        s->dropConnection();
        core->session.reset();
        protocol->onClose(false, std::nullopt, failure);
        throw ConnectError(failure);
    }
    s->open = true;
    core->opening = false;
    core->connected = true;
    core->delay.reset();
    core->failureLogged = false;
    protocol->onOpen();
    CloseInfo closed = co_await serveConnection(core, s, protocol);
    core->connected = false;
    core->session.reset();
    if (core->stopped) co_return;
    protocol->onClose(closed.wasClean, closed.code, closed.reason);
}

asio::awaitable<void> attempt(CorePtr core) {
    auto resolver = std::make_shared<tcp::resolver>(core->loop.executor());
    if (core->parsed.secure) {
        if (!core->tls) throw ConnectError("wss URL without TLS context");
        auto s = std::make_shared<Session<websocket::stream<TlsSocket>>>(
            core->loop, core->options, core->loop.executor(), core->tls->context());
        co_await runSession(core, s, resolver);
    } else {
        auto s = std::make_shared<Session<websocket::stream<tcp::socket>>>(
            core->loop, core->options, core->loop.executor());
        co_await runSession(core, s, resolver);
    }
}

double nextDelay(WebSocketReconnectingClientFactory::Core& core) {
    if (core.owner) {
        core.delay.initialDelay = core.owner->initialDelay;
        core.delay.maxDelay = core.owner->maxDelay;
        core.delay.factor = core.owner->factor;
        core.delay.jitter = core.owner->jitter;
    }
    return core.delay.next();
}

asio::awaitable<void> connectLoop(CorePtr core) {
    while (!core->stopped) {
        if (core->disrupted) {
            core->wake.clear();
            co_await core->wake.wait();
            continue;
        }
        ++core->attempts;
        core->opening = true;
        try {
            co_await attempt(core);
            core->opening = false;
        } catch (const ConnectError& e) {
            core->opening = false;
            if (!core->stopped) {
                if (!core->failureLogged) {
                    core->failureLogged = true;
                    core->log().info("WebSocket connection to %s failed: %s", core->url, e.what());
                } else {
                    core->log().debug("WebSocket connection to %s failed: %s", core->url, e.what());
                }
            }
        }
        if (core->stopped) break;
        if (core->disrupted) continue;
        const double wait = nextDelay(*core);
        core->wake.clear();
        co_await core->wake.wait(wait);
    }
}

}  // namespace

WebSocketReconnectingClientFactory::WebSocketReconnectingClientFactory(
    framework::Loop& loop, std::string url, std::vector<std::string> protocols,
    std::optional<HeaderSet> headers)
    : core_(std::make_shared<Core>(loop)) {
    core_->owner = this;
    setSessionParameters(std::move(url), std::nullopt, std::move(protocols), std::nullopt,
                         std::move(headers), std::nullopt);
}

WebSocketReconnectingClientFactory::~WebSocketReconnectingClientFactory() {
    stopTrying();
    core_->owner = nullptr;
}

const std::string& WebSocketReconnectingClientFactory::host() const {
    return core_->parsed.host;
}
std::uint16_t WebSocketReconnectingClientFactory::port() const {
    return core_->parsed.port;
}
bool WebSocketReconnectingClientFactory::isSecure() const {
    return core_->parsed.secure;
}
const std::string& WebSocketReconnectingClientFactory::resource() const {
    return core_->parsed.resource;
}
const std::string& WebSocketReconnectingClientFactory::url() const {
    return core_->url;
}
const std::optional<std::string>& WebSocketReconnectingClientFactory::origin() const {
    return core_->origin;
}
const std::vector<std::string>& WebSocketReconnectingClientFactory::protocols() const {
    return core_->protocols;
}
const std::optional<std::string>& WebSocketReconnectingClientFactory::useragent() const {
    return core_->useragent;
}
const std::optional<HeaderSet>& WebSocketReconnectingClientFactory::headers() const {
    return core_->headers;
}
const std::optional<std::string>& WebSocketReconnectingClientFactory::proxy() const {
    return core_->proxy;
}

void WebSocketReconnectingClientFactory::setSessionParameters(std::string url,
                                                              std::optional<std::string> origin,
                                                              std::vector<std::string> protocols,
                                                              std::optional<std::string> useragent,
                                                              std::optional<HeaderSet> headers,
                                                              std::optional<std::string> proxy) {
    WebSocketUrl parsed = parseWebSocketUrl(url);
    checkHeaders(headers);
    checkText(origin, "origin");
    checkText(useragent, "user agent");
    for (const auto& p : protocols)
        if (!p.empty() && !isToken(p)) throw std::invalid_argument("bad subprotocol '" + p + "'");
    if (proxy && !proxy->empty())
        throw std::invalid_argument("WebSocket connections through a proxy are not supported");
    core_->url = std::move(url);
    core_->parsed = std::move(parsed);
    core_->origin = std::move(origin);
    core_->protocols = std::move(protocols);
    core_->useragent = std::move(useragent);
    core_->headers = std::move(headers);
    core_->proxy = std::move(proxy);
}

void WebSocketReconnectingClientFactory::addProtocol(std::string protocol) {
    if (!protocol.empty() && !isToken(protocol))
        throw std::invalid_argument("bad subprotocol '" + protocol + "'");
    core_->protocols.push_back(std::move(protocol));
}

void WebSocketReconnectingClientFactory::setProtocolOptions(
    const WebSocketProtocolOptions& options) {
    auto& mine = core_->options;
    if (options.autoPingInterval) mine.autoPingInterval = options.autoPingInterval;
    if (options.autoPingTimeout) mine.autoPingTimeout = options.autoPingTimeout;
    if (options.failByDrop) mine.failByDrop = options.failByDrop;
    if (options.openHandshakeTimeout) mine.openHandshakeTimeout = options.openHandshakeTimeout;
    if (options.closeHandshakeTimeout) mine.closeHandshakeTimeout = options.closeHandshakeTimeout;
    if (options.maxMessageSize) mine.maxMessageSize = options.maxMessageSize;
}

const WebSocketProtocolOptions& WebSocketReconnectingClientFactory::protocolOptions() const {
    return core_->options;
}

double WebSocketReconnectingClientFactory::retryDelay(unsigned attempt) const {
    ReconnectDelay delay;
    delay.initialDelay = initialDelay;
    delay.maxDelay = maxDelay;
    delay.factor = factor;
    delay.jitter = 0;
    return delay.base(attempt);
}

void WebSocketReconnectingClientFactory::connect(std::shared_ptr<const TlsClientContext> tls,
                                                 double timeout) {
    if (core_->task && !core_->task->done())
        throw std::logic_error("WebSocket client factory is connecting already");
    if (core_->parsed.secure && !tls) throw std::invalid_argument("a wss URL needs a TLS context");
    if (!protocol) throw std::logic_error("WebSocket client factory without protocol");
    core_->tls = std::move(tls);
    core_->timeout = timeout;
    core_->stopped = false;
    core_->task = framework::Task::create(core_->loop, connectLoop(core_), "WebSocket-connect");
}

void WebSocketReconnectingClientFactory::resetDelay() {
    core_->delay.reset();
}

void WebSocketReconnectingClientFactory::stopTrying() {
    core_->stopped = true;
    core_->connected = false;
    if (core_->session) core_->session->dropConnection();
    if (core_->task) core_->task->cancel();
}

void WebSocketReconnectingClientFactory::closeAndStopTrying(int code, std::string reason,
                                                            std::function<void()> ended) {
    core_->stopped = true;
    core_->connected = false;
    if (core_->session && core_->session->isOpen())
        core_->session->sendClose(code, std::move(reason));
    else if (core_->task)
        stopTrying();
    if (!ended) return;
    if (core_->task)
        core_->task->addDoneCallback([ended = std::move(ended)](framework::Task&) { ended(); });
    else
        core_->loop.post(std::move(ended));
}

void WebSocketReconnectingClientFactory::setDisrupted(bool disrupted) {
    if (core_->disrupted == disrupted) return;
    core_->disrupted = disrupted;
    if (disrupted) {
        if (core_->session) core_->session->dropConnection();
    } else {
        core_->delay.reset();
    }
    core_->wake.set();
}

bool WebSocketReconnectingClientFactory::bIsDisrupted() const {
    return core_->disrupted;
}

bool WebSocketReconnectingClientFactory::isConnecting() const {
    return core_->task && !core_->task->done();
}

bool WebSocketReconnectingClientFactory::isOpening() const {
    return core_->opening && core_->task && !core_->task->done();
}

bool WebSocketReconnectingClientFactory::isConnected() const {
    return core_->connected;
}

unsigned WebSocketReconnectingClientFactory::connectionAttempts() const {
    return core_->attempts;
}

}  // namespace net
