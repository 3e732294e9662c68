/*
 * Keeps one connection to a log server open and writes queued GELF frames to it, reconnecting
 * after a back-off. start() launches the background coroutine run(), which connects, hands a new
 * protocol instance to the callback and then stays in serve() until the link ends. serve() drains
 * the protocol's buffer while a second task reads, only to notice a close. The factory and the
 * coroutine share Core, so the coroutine can finish unwinding after the factory is gone.
 */
#include "utils/syslog/TCPGraylogFactory.hpp"

#include "utils/syslog/TCPGelfProtocol.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "net/ClientStream.hpp"
#include "net/ConnectError.hpp"
#include "net/TlsClientContext.hpp"

#include <stdexcept>

namespace utils {

namespace asio = boost::asio;

struct TCPGraylogFactory::Core {
    explicit Core(framework::Loop& l) : loop(l) {}
    framework::Loop& loop;
    TCPGraylogFactoryOptions options;
    net::ReconnectDelay delay;
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<const net::TlsClientContext> tls;
    framework::TaskPtr task;
    bool stopped = false;
    bool connected = false;
    // Limits the log to one entry per outage; a successful connection clears it.
    bool failureReported = false;
    unsigned connections = 0;
    std::shared_ptr<framework::Logger> logger = framework::getLogger("Syslog");
};

namespace {

using CorePtr = std::shared_ptr<TCPGraylogFactory::Core>;

// State of one connection shared by its writer and its reader.
struct Link {
    explicit Link(framework::Loop& loop) : wake(loop) {}
    framework::AsyncEvent wake;
    bool closed = false;
};

// Reads until the server closes the connection (the server sends nothing we need).
asio::awaitable<void> watchForClose(std::shared_ptr<net::ClientStream> stream,
                                    std::shared_ptr<Link> link) {
    char sink[256];
    try {
        while (co_await stream->readSome(sink, sizeof(sink)) > 0) {
        }
    } catch (const std::exception&) {
    }
    // The writer may be idle on wake with nothing to send, so it has to be woken to see closed.
    link->closed = true;
    link->wake.set();
}

// Cancels the reader when the writer leaves, however it leaves.
struct TaskCanceller {
    framework::TaskPtr task;
    ~TaskCanceller() {
        if (task) task->cancel();
    }
};

asio::awaitable<void> serve(std::shared_ptr<net::ClientStream> stream,
                            std::shared_ptr<TCPGelfProtocol> protocol, double writeTimeout) {
    framework::Loop& loop = framework::Loop::of(co_await asio::this_coro::executor);
    auto link = std::make_shared<Link>(loop);
    // The protocol can outlive this connection, so the hook holds the link weakly and does nothing
    // once it has gone.
    protocol->onQueued = [weak = std::weak_ptr<Link>(link)] {
        if (auto l = weak.lock()) l->wake.set();
    };
    TaskCanceller reader{
        framework::Task::create(loop, watchForClose(stream, link), "Graylog-read")};
    while (!link->closed) {
        auto& frames = protocol->buffer.frames;
        if (frames.empty()) {
            // An empty buffer ends the outage, so the next overflow warns again.
            protocol->buffer.overflowWarned = false;
            // There is no suspension between the checks above and the wait, so clearing here loses
            // no wake-up from code on the loop.
            link->wake.clear();
            co_await link->wake.wait();
            continue;
        }
        // Taken out of the deque before the write suspends, because log_message may meanwhile
        // append frames or drop the front one.
        std::string frame = std::move(frames.front());
        frames.pop_front();
        try {
            co_await stream->write(frame, writeTimeout);
        } catch (const std::exception& e) {
            // Not written (a server that stopped reading included): it goes out first on the
            // next connection.
            framework::getLogger("Syslog")->info("Graylog link dropped: %s", e.what());
            frames.push_front(std::move(frame));
            break;
        }
    }
    protocol->onQueued = nullptr;
    stream->close();
}

asio::awaitable<void> run(CorePtr core) {
    while (!core->stopped) {
        std::shared_ptr<net::ClientStream> stream;
        try {
            stream = co_await net::ClientStream::connect(core->loop, core->host, core->port,
                                                         core->tls, 10.0);
        } catch (const net::ConnectError& e) {
            if (!core->failureReported) {
                core->failureReported = true;
                core->logger->info("Graylog server %s:%i not reachable: %s", core->host, core->port,
                                   e.what());
            }
        }
        // The factory may have been destroyed while connect was suspended.
        if (core->stopped) break;
        if (stream) {
            core->failureReported = false;
            core->connected = true;
            ++core->connections;
            if (core->options.enableConnectionReset) core->delay.reset();
            auto protocol = std::make_shared<TCPGelfProtocol>(core->loop);
            // Runs before serve, so frames the callback moves into the new buffer are found on
            // serve's first pass.
            if (core->options.callback) core->options.callback(protocol);
            try {
                co_await serve(stream, protocol, core->options.writeTimeout);
            } catch (...) {
                core->connected = false;
                throw;
            }
            core->connected = false;
            if (core->stopped) break;
        }
        // Waited after a lost connection as well as a failed attempt, so a server that accepts and
        // hangs up is not retried in a tight loop.
        co_await core->loop.sleep(core->delay.next());
    }
}

}  // namespace

TCPGraylogFactory::TCPGraylogFactory(framework::Loop& loop, TCPGraylogFactoryOptions options)
    : core_(std::make_shared<Core>(loop)) {
    core_->options = std::move(options);
    // Defaults for delay(): waits double from 1 second up to a cap of 60, spread by a jitter of
    // 0.1.
    core_->delay.initialDelay = 1.0;
    core_->delay.factor = 2.0;
    core_->delay.maxDelay = 60.0;
    core_->delay.jitter = 0.1;
}

TCPGraylogFactory::~TCPGraylogFactory() {
    core_->stopped = true;
    // Core can live on in the coroutine, and the callback may refer to an owner that is being
    // destroyed.
    core_->options.callback = nullptr;
    if (core_->task) core_->task->cancel();
}

void TCPGraylogFactory::connectTCP(std::string host, std::uint16_t port) {
    start(std::move(host), port, nullptr);
}

void TCPGraylogFactory::connectSSL(std::string host, std::uint16_t port,
                                   std::shared_ptr<const net::TlsClientContext> context) {
    // A null context would otherwise reach run as a plain TCP connection, since connectTCP passes
    // null for exactly that.
    if (!context) throw std::invalid_argument("TCPGraylogFactory::connectSSL: no TLS context");
    start(std::move(host), port, std::move(context));
}

void TCPGraylogFactory::start(std::string host, std::uint16_t port,
                              std::shared_ptr<const net::TlsClientContext> context) {
    if (core_->task) throw std::logic_error("TCPGraylogFactory: already connecting");
    core_->host = std::move(host);
    core_->port = port;
    core_->tls = std::move(context);
    core_->task = framework::Task::create(core_->loop, run(core_), "Graylog-connection");
}

bool TCPGraylogFactory::enableConnectionReset() const {
    return core_->options.enableConnectionReset;
}

bool TCPGraylogFactory::isConnected() const {
    return core_->connected;
}

unsigned TCPGraylogFactory::connectionsMade() const {
    return core_->connections;
}

net::ReconnectDelay& TCPGraylogFactory::delay() {
    return core_->delay;
}

}  // namespace utils
