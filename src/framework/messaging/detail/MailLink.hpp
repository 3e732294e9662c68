#pragma once
// The connection from a process's mail office to the device's mail broker, run on one loop:
// connects (retrying on the loop's timers while the broker is not up), writes queued frames,
// reads frames, rebuilds their records from the registry and hands them to the office.
// Included only by the messaging sources (it pulls in Asio).

#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordType.hpp"
#include "framework/messaging/detail/Frame.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

namespace framework {
class Loop;
class RecordRegistry;
}  // namespace framework

namespace framework::detail {

class PostOffice;

class MailLink : public std::enable_shared_from_this<MailLink> {
  public:
    MailLink(Loop& loop, std::weak_ptr<PostOffice> office, const MailOfficeOptions& options,
             RecordRegistry& registry);
    ~MailLink();
    MailLink(const MailLink&) = delete;
    MailLink& operator=(const MailLink&) = delete;

    // Loop thread (or before the loop runs).
    void start();
    void close();
    // Any thread: serializes the record here and queues the frame on the link's loop.
    void send(const RecordType& type, const void* record, const std::string& from);

    bool connected() const { return connected_.load(); }
    // Any thread: every frame sent so far has been written to the broker.
    bool allWritten() const { return unsent_.load() == 0; }

  private:
    using Socket = boost::asio::local::stream_protocol::socket;

    static boost::asio::awaitable<void> run(std::shared_ptr<MailLink> self);
    boost::asio::awaitable<bool> connect();
    boost::asio::awaitable<void> readFrames();
    void handleFrame(const std::string& body);
    void enqueue(std::shared_ptr<const Frame> frame);
    void writeNext();
    void connectionUp();
    void connectionDown();
    void giveUp();

    Loop& loop_;
    std::weak_ptr<PostOffice> office_;
    const std::string path_;
    const int connectAttempts_;
    const double retryInterval_;
    const std::size_t maxFrameSize_;
    const std::size_t maxQueuedBytes_;
    const bool reportUnknownTypes_;
    RecordRegistry& registry_;

    Socket socket_;
    boost::asio::cancellation_signal cancel_;
    std::deque<std::shared_ptr<const Frame>> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t generation_ = 0;
    bool writing_ = false;
    bool up_ = false;
    bool closed_ = false;
    bool failed_ = false;
    bool overflowLogged_ = false;
    std::atomic<bool> connected_{false};
    // Frames sent and not yet written (nor dropped for the queue limit).
    std::atomic<std::size_t> unsent_{0};
    std::string body_;
    std::unordered_set<std::string> reportedTypes_;
};

}  // namespace framework::detail
