/*
 * Keeps one connection to the mail broker and moves frames both ways over it. The coroutine
 * started by start() loops through connecting, reading until the connection breaks, and connecting
 * again, while writes run beside it as a chain of completion handlers that drains queue_. send()
 * may come from any thread and passes its frame to the loop; the queue and the connection flags
 * are touched on the loop alone and so need no lock. Other threads see the state through the two
 * atomics, connected_ and unsent_.
 */
#include "framework/messaging/detail/MailLink.hpp"

#include "framework/async/Loop.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/detail/MessagingLog.hpp"
#include "framework/messaging/detail/PostOffice.hpp"
#include "framework/util/JsonParse.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace asio = boost::asio;

namespace framework::detail {

namespace {

using Json = nlohmann::ordered_json;

// A read buffer that grew for one large frame is given back afterwards.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;
// Bounds the memory taken by type names that arrive from other processes: once 256 names are
// stored, further new ones are logged at debug level.
constexpr std::size_t kMaxReportedTypes = 256;

}  // namespace

MailLink::MailLink(Loop& loop, std::weak_ptr<PostOffice> office, const MailOfficeOptions& options,
                   RecordRegistry& registry)
    : loop_(loop),
      office_(std::move(office)),
      path_(options.brokerSocket.value_or(std::string())),
      connectAttempts_(options.connectAttempts),
      retryInterval_(options.retryInterval),
      maxFrameSize_(options.maxFrameSize),
      maxQueuedBytes_(options.maxQueuedBytes),
      reportUnknownTypes_(options.reportUnknownTypes),
      registry_(registry),
      socket_(loop.io()) {}

MailLink::~MailLink() = default;

// The completion handler logs whatever exception ends the coroutine, since nobody awaits it.
void MailLink::start() {
    auto token = asio::bind_cancellation_slot(cancel_.slot(), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const boost::system::system_error& err) {
            // The expected end after close() has cancelled a pending operation, so it is not
            // logged as an error.
            if (err.code() == asio::error::operation_aborted) return;
            messagingLog().error("Mail broker link ended: %s", err.what());
        } catch (const std::exception& err) {
            messagingLog().error("Mail broker link ended: %s", err.what());
        } catch (...) {
            messagingLog().error("Mail broker link ended with an unknown error");
        }
    });
    // The shared pointer passed here keeps the link alive while the coroutine runs; the office
    // holds a weak one.
    asio::co_spawn(loop_.executor(), run(shared_from_this()), std::move(token));
}

// closed_ is set before the cancellation, so that operations ending because of it find the flag
// set, log no failure and do not reconnect. Later calls return at once.
void MailLink::close() {
    if (closed_) return;
    closed_ = true;
    cancel_.emit(asio::cancellation_type::terminal);
    connectionDown();
    if (!queue_.empty())
        messagingLog().warning("Mail broker link closed with %s frames not sent", queue_.size());
    queue_.clear();
    queuedBytes_ = 0;
}

// Static, with the owner passed by value, so that the coroutine frame itself holds the link across
// every suspension. closed_ is checked again after each co_await because close() may have run in
// between.
asio::awaitable<void> MailLink::run(std::shared_ptr<MailLink> self) {
    while (!self->closed_) {
        bool up = co_await self->connect();
        if (self->closed_) co_return;
        if (!up) {
            // Ends the link for good: once all attempts of one connect() have failed, no later
            // retry follows. A connection lost after it was up gets a full new set of attempts.
            self->giveUp();
            co_return;
        }
        self->connectionUp();
        co_await self->readFrames();
        self->connectionDown();
        if (self->closed_) co_return;
        messagingLog().warning("Lost the connection to the mail broker at %s; reconnecting",
                               self->path_);
    }
}

asio::awaitable<bool> MailLink::connect() {
    const asio::local::stream_protocol::endpoint endpoint(path_);
    boost::system::error_code ec;
    for (int attempt = 1; attempt <= connectAttempts_ && !closed_; ++attempt) {
        // Each attempt starts from a closed socket, which async_connect opens again by itself. The
        // ec written here is overwritten by the connect.
        socket_.close(ec);
        auto op = socket_.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(op);
        if (!ec) co_return true;
        if (closed_) break;
        if (attempt == 1)
            messagingLog().debug("Mail broker at %s not reachable yet (%s); retrying", path_,
                                 ec.message());
        // No wait follows the last attempt: three attempts sleep twice.
        if (attempt < connectAttempts_) co_await loop_.sleep(retryInterval_);
    }
    if (!closed_)
        messagingLog().error(
            "Cannot reach the mail broker at %s after %s attempts (%s); mail to and from other "
            "processes is dropped",
            path_, connectAttempts_, ec.message());
    co_return false;
}

// Returns on the first read error or oversized frame, and run() then takes the connection down.
// Read errors arrive in ec and are not thrown.
asio::awaitable<void> MailLink::readFrames() {
    for (;;) {
        std::array<unsigned char, 4> header{};
        boost::system::error_code ec;
        auto readHeader = asio::async_read(socket_, asio::buffer(header),
                                           asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(readHeader);
        if (ec) {
            // An end of file is the broker closing its side; run() reports the lost connection in
            // either case.
            if (ec != asio::error::eof && !closed_)
                messagingLog().warning("Reading from the mail broker failed: %s", ec.message());
            co_return;
        }
        const std::size_t length = frameLength(header);
        // Checked before the resize, so a huge announced length allocates nothing. The connection
        // has to go as well, because the unread body would otherwise be taken for the next header.
        if (length > maxFrameSize_) {
            messagingLog().error(
                "The mail broker sent a frame of %s bytes, above the limit of %s bytes; dropping "
                "the connection",
                length, maxFrameSize_);
            co_return;
        }
        // async_read fills exactly the buffer's size, so the string needs its full length first.
        // Its capacity is reused from frame to frame.
        body_.resize(length);
        auto readBody = asio::async_read(socket_, asio::buffer(body_),
                                         asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(readBody);
        if (ec) {
            if (!closed_)
                messagingLog().warning("Reading from the mail broker failed: %s", ec.message());
            co_return;
        }
        handleFrame(body_);
        if (body_.capacity() > kKeptBufferCapacity) std::string().swap(body_);
    }
}

// A frame refused here costs only itself: its bytes have been read in full, so the stream stands
// at the next header and reading goes on.
void MailLink::handleFrame(const std::string& body) {
    Json frame;
    try {
        frame = parseJson<Json>(body);
    } catch (const JsonTooDeep&) {
        messagingLog().error("Refused a mail frame nested deeper than %s levels", kJsonMaxDepth);
        return;
    } catch (const Json::exception&) {
        // no JSON: refused below with every frame that is no object
    }
    if (!frame.is_object()) {
        messagingLog().error("Refused an unreadable mail frame of %s bytes", body.size());
        return;
    }
    auto type = frame.find("type");
    auto fields = frame.find("fields");
    auto from = frame.find("from");
    // The sender's name serves the log messages only; a frame without one is still delivered.
    std::string sender =
        (from != frame.end() && from->is_string()) ? from->get<std::string>() : std::string("?");
    if (type == frame.end() || !type->is_string() || fields == frame.end() ||
        !fields->is_object()) {
        messagingLog().error("Refused a mail frame from process %s without type name or field map",
                             sender);
        return;
    }
    const auto& typeName = type->get_ref<const std::string&>();
    const RecordType* recordType = registry_.find(typeName);
    if (!recordType) {
        // Reported once per type name (the set is bounded), later ones at debug level: a
        // process that lacks a registration would otherwise log every such record.
        if (reportUnknownTypes_ && reportedTypes_.size() < kMaxReportedTypes && reportedTypes_.insert(typeName).second)
            messagingLog().error("Refused mail of unregistered record type '%s' from process %s",
                                 typeName, sender);
        else
            messagingLog().debug("Refused mail of unregistered record type '%s' from process %s",
                                 typeName, sender);
        return;
    }
    std::shared_ptr<void> record;
    // An exception from rebuilding the record must not leave this method, or it would end the read
    // loop and with it the link.
    try {
        record = recordType->fromFieldMap(*fields);
    } catch (const std::exception& e) {
        messagingLog().error("Refused mail from process %s: %s", sender, e.what());
        return;
    }
    // The link holds the office weakly, so the office may be gone by now; the record is then
    // dropped.
    if (auto office = office_.lock()) office->deliverFromWire(*recordType, std::move(record));
}

// The record is serialized before this returns, so the caller's object need not outlive the call,
// even when the frame is queued later on the loop.
void MailLink::send(const RecordType& type, const void* record, const std::string& from) {
    std::shared_ptr<const Frame> out = recordFrame(type, record, from);
    if (out->body.size() > maxFrameSize_) {
        messagingLog().error(
            "Mail %s from process %s is %s bytes, above the frame limit of %s bytes; not sent",
            type.name, from, out->body.size(), maxFrameSize_);
        return;
    }
    // Counted before the frame is handed to the loop, so allWritten() cannot report true while the
    // frame still waits in a posted call.
    unsent_.fetch_add(1);
    if (loop_.io().get_executor().running_in_this_thread()) {
        enqueue(std::move(out));
        return;
    }
    asio::post(loop_.io(), [self = shared_from_this(), frame = std::move(out)]() mutable {
        self->enqueue(std::move(frame));
    });
}

void MailLink::enqueue(std::shared_ptr<const Frame> frame) {
    if (closed_ || failed_) return;
    // The limit includes the four header bytes and drops the new frame, not older ones. With a
    // limit of 1000 and 900 bytes queued, a frame of 100 bytes in all still fits and one of 101
    // does not.
    if (queuedBytes_ + frame->size() > maxQueuedBytes_) {
        unsent_.fetch_sub(1);
        if (!overflowLogged_)
            messagingLog().error(
                "Mail to the broker at %s is dropped: %s bytes wait already (limit %s bytes)",
                path_, queuedBytes_, maxQueuedBytes_);
        overflowLogged_ = true;
        return;
    }
    // A frame that fits ends the run of drops, so the next overflow is logged again.
    overflowLogged_ = false;
    queuedBytes_ += frame->size();
    queue_.push_back(std::move(frame));
    // While the connection is down the frame just waits; connectionUp() starts the writing. During
    // a write, its completion handler picks up the next frame.
    if (up_ && !writing_) writeNext();
}

// One write at a time, since two overlapping async_write calls could mix their bytes on the
// socket. The frame stays at the front until written, and the handler's own pointer keeps its
// buffers valid even if the queue is cleared meanwhile.
void MailLink::writeNext() {
    writing_ = true;
    auto frame = queue_.front();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(frame->header),
                                              asio::buffer(frame->body)};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), frame, generation = generation_](
                          const boost::system::error_code& ec, std::size_t) {
                          // The comparison with the front guards against a queue that was cleared
                          // while the write was pending.
                          if (!ec && !self->queue_.empty() && self->queue_.front() == frame) {
                              self->queuedBytes_ -= frame->size();
                              self->queue_.pop_front();
                              self->unsent_.fetch_sub(1);
                          }
                          // A write begun at generation 4 that completes after connectionDown()
                          // has raised it to 5 stops here: writing_ and the socket now belong to a
                          // newer connection.
                          if (generation != self->generation_) return;
                          self->writing_ = false;
                          if (ec) {
                              // The read side notices the broken connection and reconnects;
                              // the frame stays first in the queue and goes out again then.
                              if (!self->closed_)
                                  messagingLog().warning("Writing to the mail broker failed: %s",
                                                         ec.message());
                              boost::system::error_code ignored;
                              self->socket_.close(ignored);
                              return;
                          }
                          if (self->up_ && !self->queue_.empty()) self->writeNext();
                      });
}

// Frames queued before the connection came up, or left from the previous one, start going out
// here. up_ serves the loop, and connected_ is its copy for other threads.
void MailLink::connectionUp() {
    up_ = true;
    connected_ = true;
    messagingLog().info("Connected to the mail broker at %s", path_);
    if (!queue_.empty() && !writing_) writeNext();
}

// Raising the generation detaches the handler of a pending write, which then no longer resets
// writing_; that is why it is reset here. Calling this again on a closed connection does no harm,
// as close() and run() may both do.
void MailLink::connectionDown() {
    up_ = false;
    connected_ = false;
    writing_ = false;
    ++generation_;
    boost::system::error_code ignored;
    socket_.close(ignored);
}

// failed_ is never lowered again, so enqueue() discards every frame that comes after this.
void MailLink::giveUp() {
    failed_ = true;
    connectionDown();
    if (!queue_.empty())
        messagingLog().error("Dropped %s mail frames for the mail broker at %s", queue_.size(),
                             path_);
    queue_.clear();
    queuedBytes_ = 0;
}

}  // namespace framework::detail
