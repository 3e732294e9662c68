#include "framework/messaging/MailBroker.hpp"

#include "framework/async/Loop.hpp"
#include "framework/messaging/RecordType.hpp"
#include "framework/messaging/detail/Frame.hpp"
#include "framework/messaging/detail/MessagingLog.hpp"
#include "framework/util/JsonParse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

namespace framework {

namespace {

// ---------------------------------------------------------------- fork hygiene

// Descriptors of every broker of this process; a forked child replaces them with /dev/null.
std::mutex& forkMutex() {
    static std::mutex m;
    return m;
}
std::vector<int>& forkFds() {
    static std::vector<int> fds;
    return fds;
}

void atforkPrepare() {
    forkMutex().lock();
}
void atforkParent() {
    forkMutex().unlock();
}
void atforkChild() {
    // Only async-signal-safe calls here. dup3 keeps each descriptor number taken, so whatever
    // later closes the child's copy of a broker closes /dev/null, never a reused number.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : forkFds()) {
        if (null >= 0)
            ::dup3(null, fd, O_CLOEXEC);
        else
            ::close(fd);
    }
    if (null >= 0) ::close(null);
    forkFds().clear();
    forkMutex().unlock();
}

void trackFd(int fd) {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(&atforkPrepare, &atforkParent, &atforkChild); });
    std::lock_guard lock(forkMutex());
    forkFds().push_back(fd);
}

void untrackFd(int fd) {
    std::lock_guard lock(forkMutex());
    auto& fds = forkFds();
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        throw std::runtime_error("mail broker socket path '" + path + "' is empty or longer than " +
                                 std::to_string(sizeof(addr.sun_path) - 1) + " bytes");
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

// A socket file left by a broker that is gone is removed; a live broker or a file that is no
// socket is an error.
void clearStaleSocket(const std::string& path, const sockaddr_un& addr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode))
        throw std::runtime_error("mail broker socket path '" + path + "' exists and is no socket");
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throwErrno("socket");
    bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(probe);
    if (live) throw std::runtime_error("another mail broker listens on '" + path + "'");
    ::unlink(path.c_str());
}

bool peerAllowed(int fd, std::string& who) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        who = "unknown peer";
        return false;
    }
    who = "pid " + std::to_string(cred.pid) + ", uid " + std::to_string(cred.uid);
    return cred.uid == ::geteuid() || cred.uid == 0;
}

struct Connection {
    Connection(Socket s, std::uint64_t id)
        : socket(std::move(s)), id(id), fd(socket.native_handle()) {}

    std::string label() const {
        return name.empty() ? "connection " + std::to_string(id)
                            : "connection " + std::to_string(id) + " (" + name + ")";
    }

    Socket socket;
    std::uint64_t id;
    int fd;
    std::string name;
    std::deque<std::shared_ptr<const detail::Frame>> queue;
    std::size_t queuedBytes = 0;
    bool writing = false;
    // Writing to it failed (the process has gone): nothing more is sent to it, but what it
    // wrote before it went is still read and forwarded; the connection ends with its reading.
    bool writeFailed = false;
    bool closed = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

void logBrokerEnd(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& err) {
        detail::messagingLog().error("Mail broker: %s", err.what());
    } catch (...) {
        detail::messagingLog().error("Mail broker: unknown error");
    }
}

}  // namespace

struct MailBroker::State : std::enable_shared_from_this<MailBroker::State> {
    State(Loop& loop, int fd, const MailBrokerOptions& options, std::string path)
        : loop(loop),
          acceptor(loop.io()),
          acceptorFd(fd),
          options(options),
          path(std::move(path)),
          starting(options.expectedProcesses > 0) {
        acceptor.assign(asio::local::stream_protocol(), fd);
    }
    // Untracks only what is still open: a closed descriptor's number may belong to someone
    // else by now.
    ~State() {
        if (!stopped) untrackFd(acceptorFd);
        for (auto& c : connections)
            if (!c->closed) untrackFd(c->fd);
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        startTimer.cancel();
        untrackFd(acceptorFd);
        boost::system::error_code ignored;
        acceptor.close(ignored);
        auto all = connections;
        for (auto& c : all) close(*c);
    }

    void close(Connection& c) {
        if (c.closed) return;
        c.closed = true;
        untrackFd(c.fd);
        boost::system::error_code ignored;
        c.socket.close(ignored);
        c.queue.clear();
        c.queuedBytes = 0;
    }

    void remove(const ConnectionPtr& c) {
        close(*c);
        connections.remove(c);
        detail::messagingLog().info("Mail broker: %s closed", c->label());
    }

    void forward(const Connection& from, const std::shared_ptr<const detail::Frame>& frame) {
        for (auto& c : connections)
            if (c.get() != &from && !c->closed) enqueue(c, frame);
        if (starting) keep(frame, from.id);
    }

    // Mail of the broker's own process; no connection is its source.
    void publish(const std::shared_ptr<const detail::Frame>& frame) {
        for (auto& c : connections)
            if (!c->closed) enqueue(c, frame);
        if (starting) keep(frame, 0);
    }

    void keep(const std::shared_ptr<const detail::Frame>& frame, std::uint64_t source) {
        backlog.emplace_back(source, frame);
        backlogBytes += frame->size();
        bool dropped = false;
        while (backlogBytes > options.maxQueuedBytes && !backlog.empty()) {
            backlogBytes -= backlog.front().second->size();
            backlog.pop_front();
            dropped = true;
        }
        if (dropped && !backlogOverflowLogged) {
            detail::messagingLog().error(
                "Mail broker: more than %s bytes of mail wait for processes not connected yet; "
                "the oldest is dropped",
                options.maxQueuedBytes);
            backlogOverflowLogged = true;
        }
    }

    void endStart(bool timedOut) {
        if (!starting) return;
        starting = false;
        startTimer.cancel();
        if (timedOut)
            detail::messagingLog().warning(
                "Mail broker: %s of %s processes connected within %s s; %s kept frames dropped",
                connections.size(), options.expectedProcesses, options.startWindow, backlog.size());
        backlog.clear();
        backlogBytes = 0;
    }

    void enqueue(const ConnectionPtr& c, const std::shared_ptr<const detail::Frame>& frame) {
        if (c->writeFailed) return;
        if (c->queuedBytes + frame->size() > options.maxQueuedBytes) {
            detail::messagingLog().error(
                "Mail broker: %s does not read its mail (%s bytes wait); closing it", c->label(),
                c->queuedBytes);
            close(*c);
            return;
        }
        c->queuedBytes += frame->size();
        c->queue.push_back(frame);
        if (!c->writing) writeNext(c);
    }

    void writeNext(const ConnectionPtr& c) {
        c->writing = true;
        auto frame = c->queue.front();
        std::array<asio::const_buffer, 2> buffers{asio::buffer(frame->header),
                                                  asio::buffer(frame->body)};
        asio::async_write(c->socket, buffers,
                          [self = shared_from_this(), c, frame](const boost::system::error_code& ec,
                                                                std::size_t) {
                              c->writing = false;
                              if (c->closed) return;
                              if (ec) {
                                  detail::messagingLog().warning(
                                      "Mail broker: writing to %s failed: %s", c->label(),
                                      ec.message());
                                  // Its last frames may still wait unread (a process that
                                  // wrote its last state and ended): the reading goes on.
                                  c->writeFailed = true;
                                  c->queue.clear();
                                  c->queuedBytes = 0;
                                  return;
                              }
                              c->queuedBytes -= frame->size();
                              c->queue.pop_front();
                              if (!c->queue.empty()) self->writeNext(c);
                          });
    }

    static asio::awaitable<void> serve(std::shared_ptr<State> s, ConnectionPtr c);
    static asio::awaitable<void> acceptConnections(std::shared_ptr<State> s);

    void learnName(Connection& c, const std::string& body) {
        auto json = parseJson<nlohmann::json>(body, false);
        if (json.is_object()) {
            auto from = json.find("from");
            if (from != json.end() && from->is_string()) c.name = from->get<std::string>();
        }
        if (c.name.empty()) c.name = "?";
    }

    Loop& loop;
    asio::local::stream_protocol::acceptor acceptor;
    int acceptorFd;
    MailBrokerOptions options;
    std::string path;
    std::list<ConnectionPtr> connections;
    std::uint64_t nextId = 1;
    bool stopped = false;
    bool starting;
    std::deque<std::pair<std::uint64_t, std::shared_ptr<const detail::Frame>>> backlog;
    std::size_t backlogBytes = 0;
    bool backlogOverflowLogged = false;
    DelayedCall startTimer;
};

asio::awaitable<void> MailBroker::State::serve(std::shared_ptr<State> s, ConnectionPtr c) {
    for (;;) {
        auto frame = std::make_shared<detail::Frame>();
        boost::system::error_code ec;
        auto readHeader = asio::async_read(c->socket, asio::buffer(frame->header),
                                           asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(readHeader);
        if (ec) break;
        const std::size_t length = detail::frameLength(frame->header);
        if (length > s->options.maxFrameSize) {
            detail::messagingLog().error(
                "Mail broker: %s sent a frame of %s bytes, above the limit of %s bytes; closing it",
                c->label(), length, s->options.maxFrameSize);
            break;
        }
        frame->body.resize(length);
        auto readBody = asio::async_read(c->socket, asio::buffer(frame->body),
                                         asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(readBody);
        if (ec) break;
        if (c->name.empty()) s->learnName(*c, frame->body);
        if (s->stopped) break;
        s->forward(*c, frame);
    }
    s->remove(c);
}

asio::awaitable<void> MailBroker::State::acceptConnections(std::shared_ptr<State> s) {
    while (!s->stopped) {
        Socket socket(s->loop.io());
        boost::system::error_code ec;
        auto accept =
            s->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(accept);
        if (s->stopped) co_return;
        if (ec) {
            detail::messagingLog().error("Mail broker: accepting a connection failed: %s",
                                         ec.message());
            // Out of descriptors or similar: try again a little later instead of spinning.
            co_await s->loop.sleep(0.5);
            continue;
        }
        std::string who;
        if (!peerAllowed(socket.native_handle(), who)) {
            detail::messagingLog().error("Mail broker: refused a connection from %s", who);
            continue;
        }
        if (s->connections.size() >= s->options.maxConnections) {
            detail::messagingLog().error(
                "Mail broker: refused a connection from %s: %s connections are open already", who,
                s->connections.size());
            continue;
        }
        trackFd(socket.native_handle());
        auto c = std::make_shared<Connection>(std::move(socket), s->nextId++);
        s->connections.push_back(c);
        detail::messagingLog().info("Mail broker: %s opened (%s)", c->label(), who);
        if (s->starting) {
            for (const auto& [source, frame] : s->backlog) s->enqueue(c, frame);
            if (s->connections.size() >= s->options.expectedProcesses) s->endStart(false);
        }
        asio::co_spawn(s->loop.executor(), serve(s, c), &logBrokerEnd);
    }
}

MailBroker::MailBroker(std::string socketPath, MailBrokerOptions options)
    : path_(std::move(socketPath)), options_(options), ownerPid_(::getpid()) {
    const sockaddr_un addr = socketAddress(path_);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    clearStaleSocket(path_, addr);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throwErrno("mail broker socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "mail broker bind " + path_);
    }
    ::chmod(path_.c_str(), S_IRUSR | S_IWUSR);
    if (::listen(fd, 64) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path_.c_str());
        throw std::system_error(err, std::generic_category(), "mail broker listen " + path_);
    }
    listenFd_ = fd;
    trackFd(fd);
}

MailBroker::~MailBroker() {
    stop();
    // A forked child's copy leaves the socket file to the process that created it.
    if (::getpid() == ownerPid_) ::unlink(path_.c_str());
}

void MailBroker::start(Loop& loop) {
    if (started_) throw std::logic_error("MailBroker::start: started already");
    if (listenFd_ < 0) throw std::logic_error("MailBroker::start: the broker was stopped");
    if (::getpid() != ownerPid_)
        throw std::logic_error("MailBroker::start: the broker belongs to the parent process");
    started_ = true;
    auto state = std::make_shared<State>(loop, listenFd_, options_, path_);
    listenFd_ = -1;  // the acceptor owns it now
    state_ = state;
    if (state->starting) {
        std::weak_ptr<State> weak = state;
        state->startTimer = loop.callLater(options_.startWindow, [weak] {
            if (auto s = weak.lock()) s->endStart(true);
        });
    }
    asio::co_spawn(loop.executor(), State::acceptConnections(state), &logBrokerEnd);
    detail::messagingLog().info("Mail broker listens on %s", path_);
}

void MailBroker::stop() {
    if (auto state = state_.lock()) state->stop();
    if (listenFd_ >= 0) {
        untrackFd(listenFd_);
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void MailBroker::publish(const RecordType& type, const void* record, const std::string& from) {
    auto state = state_.lock();
    if (!state || state->stopped) return;
    auto frame = detail::recordFrame(type, record, from);
    if (frame->body.size() > options_.maxFrameSize) {
        detail::messagingLog().error("Mail broker: mail %s of %s bytes is above the frame limit; not sent",
                                     type.name, frame->body.size());
        return;
    }
    state->publish(frame);
}

std::size_t MailBroker::connectionCount() const {
    auto state = state_.lock();
    return state ? state->connections.size() : 0;
}

std::string MailBroker::socketPathIn(const std::filesystem::path& runtimeDir) {
    return (runtimeDir / "mailoffice.sock").string();
}

}  // namespace framework
