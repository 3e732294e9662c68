/*
 * Carries Modbus exchanges over one TCP socket for several coroutines at once. A request registers
 * itself under a transaction id, queues its frame and suspends; one writer coroutine drains the
 * queue while one reader coroutine matches incoming frames to waiting requests by that id.
 * Whichever comes first, the answer, the time-out or the loss of the connection, removes the entry
 * and wakes the waiter. The shared state has no locks and relies on running on the Loop. A request
 * is refused until connect has succeeded.
 */
#include "utils/modbus/master/ModbusTcpClient.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/detail/AsyncWait.hpp"
#include "framework/util/ValueText.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

namespace utils {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Largest MBAP length field: unit id plus the largest PDU (253 bytes).
constexpr std::size_t MAX_MBAP_LENGTH = 254;

bool isAborted(const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
}

}  // namespace

struct ModbusTcpClient::Impl : std::enable_shared_from_this<Impl> {
    // One request awaiting its outcome. The map and the waiting coroutine share it, so the result
    // can still be read after the map entry is gone.
    struct Pending {
        // The unit id the request addressed; an answer must name the same.
        std::uint8_t unit = 0;
        std::vector<std::uint8_t> pdu;
        std::exception_ptr error;
        bool done = false;
        // Null until the request has begun to wait, so whoever finishes the request tests it
        // first.
        framework::detail::PendingWaitPtr wait;
        framework::DelayedCall timer;
    };

    Impl(framework::Loop& l, std::string h, int p, ModbusTcpClientOptions o)
        : loop(l), host(std::move(h)), port(p), options(o), socket(l.io()) {}

    framework::Loop& loop;
    const std::string host;
    const int port;
    const ModbusTcpClientOptions options;
    tcp::socket socket;
    bool isConnected = false;
    // Counts connections, so a reader of an earlier connection leaves the current one alone.
    std::uint64_t generation = 0;
    std::uint16_t nextTransactionId = 1;
    std::unordered_map<std::uint16_t, std::shared_ptr<Pending>> pending;
    // Frames the writer has not taken yet; the one being written has already left the queue.
    std::deque<std::vector<std::uint8_t>> outbox;
    bool writing = false;

    // Settles one request, with either a PDU or an error. The entry leaves the map before the
    // waiter is woken, so a second outcome for the same id, such as an answer after the time-out,
    // finds nothing and is ignored.
    void finish(std::uint16_t tid, std::vector<std::uint8_t> pdu, std::exception_ptr error) {
        auto it = pending.find(tid);
        if (it == pending.end()) return;  // late answer to an abandoned request
        auto p = it->second;
        pending.erase(it);
        p->pdu = std::move(pdu);
        p->error = std::move(error);
        p->done = true;
        p->timer.cancel();
        if (p->wait) p->wait->complete();
    }

    // An answer of another unit than the request's (a gateway's mix-up) is no answer to it.
    void answer(std::uint16_t tid, std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
        auto it = pending.find(tid);
        if (it == pending.end()) return;
        // A mismatch fails the request at once instead of letting it run into its time-out.
        if (it->second->unit != unit)
            return finish(tid, {},
                          std::make_exception_ptr(ModbusIOException(
                              fmt::format("answer from unit {} to a request to unit {}", unit,
                                          it->second->unit))));
        finish(tid, pdu, nullptr);
    }

    // Takes the whole map away before waking anyone, so a change to `pending` made by a woken
    // waiter cannot disturb the iteration.
    void failAll(const std::string& reason) {
        auto all = std::move(pending);
        pending.clear();
        for (auto& [tid, p] : all) {
            p->error = std::make_exception_ptr(ConnectionException(reason));
            p->done = true;
            p->timer.cancel();
            if (p->wait) p->wait->complete();
        }
    }

    // Clearing the flag first makes a repeated call harmless: closing the socket makes the
    // reader's outstanding read fail, and its own call to drop then returns at once. Unsent frames
    // are discarded because their requests fail here too.
    void drop(const std::string& reason) {
        if (!isConnected) return;
        isConnected = false;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        outbox.clear();
        failAll(reason);
    }

    // Holds a shared pointer to the state, so the socket and map outlive the client object while a
    // read is outstanding. Any exception ends the loop, and drops the connection if it is still
    // the current one.
    static asio::awaitable<void> readLoop(std::shared_ptr<Impl> self, std::uint64_t gen) {
        std::array<std::uint8_t, 7> header{};
        std::vector<std::uint8_t> body;
        try {
            for (;;) {
                co_await asio::async_read(self->socket, asio::buffer(header), asio::use_awaitable);
                const std::uint16_t tid = static_cast<std::uint16_t>((header[0] << 8) | header[1]);
                const std::size_t length = static_cast<std::size_t>((header[4] << 8) | header[5]);
                // A length below 2 leaves no room for a function code after the unit id. A bad
                // header costs the whole connection, since without a reliable length the start of
                // the next frame is unknown.
                if (header[2] != 0 || header[3] != 0 || length < 2 || length > MAX_MBAP_LENGTH) {
                    throw ModbusIOException("malformed MBAP header");
                }
                // The length counts the unit id, which was already read as the seventh header
                // byte. An answer with two registers has a 6-byte PDU, so length is 7 and 6 bytes
                // remain.
                body.resize(length - 1);
                co_await asio::async_read(self->socket, asio::buffer(body), asio::use_awaitable);
                // The connection may have been replaced during the read; ids start nowhere special
                // on a new one, so an old answer could match a new request.
                if (gen != self->generation) co_return;
                self->answer(tid, header[6], body);
            }
        } catch (const std::exception& e) {
            if (gen == self->generation) self->drop(std::string("Connection lost: ") + e.what());
        }
    }

    // Only one of these runs per connection, because two overlapping async_write calls on a socket
    // could mix the bytes of their frames.
    static asio::awaitable<void> writeLoop(std::shared_ptr<Impl> self, std::uint64_t gen) {
        try {
            while (gen == self->generation && !self->outbox.empty()) {
                // Moved into a local because the buffer must stay valid until the write ends,
                // while drop may clear the queue in the meantime.
                const std::vector<std::uint8_t> frame = std::move(self->outbox.front());
                self->outbox.pop_front();
                co_await asio::async_write(self->socket, asio::buffer(frame), asio::use_awaitable);
            }
        } catch (const std::exception& e) {
            if (gen == self->generation) self->drop(std::string("Connection lost: ") + e.what());
        }
        // A writer of an earlier connection must not clear the flag that now belongs to its
        // successor.
        if (gen == self->generation) self->writing = false;
    }

    // Starts a writer only when none is active; a running one picks up the new frame on its next
    // pass.
    void send(std::vector<std::uint8_t> frame) {
        outbox.push_back(std::move(frame));
        if (writing) return;
        writing = true;
        asio::co_spawn(loop.executor(), writeLoop(shared_from_this(), generation), asio::detached);
    }

    // Sends one PDU and returns the PDU of its answer, or throws the error that settled the
    // request. Frames leave in call order, but answers may arrive in any order.
    asio::awaitable<std::vector<std::uint8_t>> request(int slave, std::vector<std::uint8_t> pdu) {
        const std::uint8_t unit = unitId(slave);
        if (!isConnected)
            throw ConnectionException(fmt::format("Not connected to {}:{}", host, port));
        std::uint16_t tid = nextTransactionId++;
        // The 16-bit counter wraps from 65535 to 0, and is then moved on to 1.
        if (nextTransactionId == 0) nextTransactionId = 1;
        while (pending.contains(tid)) tid = nextTransactionId++;

        // MBAP header (transaction id, protocol 0, length of unit id and PDU, unit id), then the PDU.
        std::vector<std::uint8_t> frame(7 + pdu.size());
        // A 5-byte read request gives length 6 in a 12-byte frame. Bytes 2 and 3 keep the zero
        // they were created with, which is the protocol id.
        const std::size_t length = pdu.size() + 1;
        frame[0] = static_cast<std::uint8_t>(tid >> 8);
        frame[1] = static_cast<std::uint8_t>(tid & 0xff);
        frame[4] = static_cast<std::uint8_t>(length >> 8);
        frame[5] = static_cast<std::uint8_t>(length & 0xff);
        frame[6] = unit;
        std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);

        auto p = std::make_shared<Pending>();
        p->unit = unit;
        // Registered before the frame is queued, so the entry exists by the time an answer can
        // arrive.
        pending.emplace(tid, p);
        std::weak_ptr<Impl> weak = weak_from_this();
        const double timeout = options.timeout;
        // The clock starts before sending, so time spent in the queue counts towards the time-out.
        // The weak pointer keeps a waiting timer from prolonging the life of the state.
        p->timer = loop.callLater(timeout, [weak, tid, timeout] {
            if (auto self = weak.lock()) {
                self->finish(tid, {},
                             std::make_exception_ptr(TimeoutError(fmt::format(
                                 "No answer within {} seconds", framework::floatText(timeout)))));
            }
        });
        send(std::move(frame));

        auto op = framework::detail::asyncWait(loop.executor(),
                                               [p, weak, tid](framework::detail::PendingWaitPtr w) {
                                                   // If the request was settled before the wait was set
                                                   // up, nobody would wake it later, so it completes
                                                   // immediately.
                                                   if (p->done) {
                                                       w->complete();
                                                       return;
                                                   }
                                                   p->wait = w;
                                                   // When the caller is cancelled, its entry goes too,
                                                   // and an answer that still arrives is ignored.
                                                   w->setOnCancel([p, weak, tid] {
                                                       p->timer.cancel();
                                                       if (auto self = weak.lock())
                                                           self->pending.erase(tid);
                                                   });
                                               });
        co_await std::move(op);
        if (p->error) std::rethrow_exception(p->error);
        co_return std::move(p->pdu);
    }

    // Returns true at once when already connected, and false on a time-out or a network error.
    // Cancellation of the caller is passed on as an exception.
    asio::awaitable<bool> connect() {
        if (isConnected) co_return true;
        auto self = shared_from_this();
        struct Attempt {
            explicit Attempt(asio::io_context& io) : resolver(io) {}
            tcp::resolver resolver;
            bool timedOut = false;
        };
        auto attempt = std::make_shared<Attempt>(loop.io());
        // One time-out covers both name lookup and connecting. Cancelling the resolver and closing
        // the socket aborts whichever step is in progress.
        auto timer = loop.callLater(options.timeout, [self, attempt] {
            attempt->timedOut = true;
            attempt->resolver.cancel();
            boost::system::error_code ignored;
            self->socket.close(ignored);
        });
        struct CancelOnExit {
            // Stops the timer on each way out, exceptions included; left running, it would close a
            // socket that had connected in time.
            framework::DelayedCall& call;
            ~CancelOnExit() { call.cancel(); }
        } cancelOnExit{timer};
        try {
            auto resolve =
                attempt->resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
            const auto endpoints = co_await std::move(resolve);
            // The lookup may have finished just as the timer fired, and then cancelling it raises
            // no error.
            if (attempt->timedOut) co_return false;
            auto op = asio::async_connect(socket, endpoints, asio::use_awaitable);
            co_await std::move(op);
        } catch (const boost::system::system_error& e) {
            boost::system::error_code ignored;
            socket.close(ignored);
            // A time-out and a cancelled caller both show up as operation_aborted; the flag tells
            // them apart.
            if (isAborted(e) && !attempt->timedOut) throw;  // the caller was cancelled
            co_return false;
        }
        if (attempt->timedOut) co_return false;
        boost::system::error_code ignored;
        // Sends small frames without Nagle's delay. Failure to set this is tolerated, as it
        // affects only latency.
        socket.set_option(tcp::no_delay(true), ignored);
        isConnected = true;
        // Must precede the start of the reader, which is given this number as its own.
        ++generation;
        // A writer left over from the previous connection no longer resets this flag, and a stale
        // true would keep new frames from being sent.
        writing = false;
        asio::co_spawn(loop.executor(), readLoop(self, generation), asio::detached);
        co_return true;
    }
};

ModbusTcpClient::ModbusTcpClient(framework::Loop& loop, std::string host, int port,
                                 ModbusTcpClientOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(host), port, options)) {}

// Waiting requests fail with a ConnectionException, and the new generation makes any remaining
// reader or writer leave the state alone.
ModbusTcpClient::~ModbusTcpClient() {
    impl_->drop("Client closed");
    ++impl_->generation;
}

const std::string& ModbusTcpClient::host() const {
    return impl_->host;
}

int ModbusTcpClient::port() const {
    return impl_->port;
}

asio::awaitable<bool> ModbusTcpClient::connect() {
    auto impl = impl_;
    co_return co_await impl->connect();
}

// Tells what was last noticed: a vanished peer shows only once a read or write fails.
bool ModbusTcpClient::connected() const {
    return impl_->isConnected;
}

// Fails the waiting requests; connect may be called again afterwards.
void ModbusTcpClient::close() {
    impl_->drop("Connection closed");
}

asio::awaitable<ReadResult> ModbusTcpClient::readHoldingRegisters(int address, int count,
                                                                  int slave) {
    // Keeps the state alive across the suspension even if the client is destroyed. The copy is
    // made when the coroutine first runs, so the client must still exist when the result is
    // awaited.
    auto impl = impl_;
    auto pdu = readRegistersRequest(FunctionCode::READ_HOLDING_REGISTERS, address, count);
    const auto answer = co_await impl->request(slave, std::move(pdu));
    co_return parseReadRegistersResponse(FunctionCode::READ_HOLDING_REGISTERS, count, answer);
}

asio::awaitable<ReadResult> ModbusTcpClient::readInputRegisters(int address, int count, int slave) {
    auto impl = impl_;
    auto pdu = readRegistersRequest(FunctionCode::READ_INPUT_REGISTERS, address, count);
    // The answer is parsed against the same function code and count that built the request.
    const auto answer = co_await impl->request(slave, std::move(pdu));
    co_return parseReadRegistersResponse(FunctionCode::READ_INPUT_REGISTERS, count, answer);
}

// Takes the values by value, so the coroutine owns them even though it starts only when awaited.
asio::awaitable<WriteResult> ModbusTcpClient::writeRegisters(int address,
                                                             std::vector<std::uint16_t> values,
                                                             int slave) {
    auto impl = impl_;
    auto pdu = writeMultipleRegistersRequest(address, values);
    const auto answer = co_await impl->request(slave, std::move(pdu));
    co_return parseWriteMultipleRegistersResponse(answer);
}

}  // namespace utils
