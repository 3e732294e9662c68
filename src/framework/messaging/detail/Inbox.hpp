#pragma once
// A router's queue of mail. Any thread may put mail in (other routers of the mail office, the
// broker link); the router's mail processor takes it out on the router's loop. The first mail
// put into an empty inbox wakes the processor, posting to the loop when put from elsewhere.

#include "framework/async/AsyncEvent.hpp"
#include "framework/messaging/detail/Mail.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace framework {
class Loop;
}

namespace framework::detail {

class Inbox : public std::enable_shared_from_this<Inbox> {
  public:
    explicit Inbox(Loop& loop);
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    Loop& loop() const { return loop_; }

    // Any thread.
    void put(Mail mail);

    // Loop thread: the processor waits on ready(), then takes everything queued into `batch`
    // (which it hands back empty, so the two vectors keep their capacity).
    AsyncEvent& ready() { return ready_; }
    void take(std::vector<Mail>& batch);

    // Loop thread: ends the processor (it wakes and returns without touching its router).
    void close();
    bool closed() const { return closed_; }

  private:
    void wake();

    Loop& loop_;
    std::mutex mutex_;
    std::vector<Mail> mails_;
    bool wakePending_ = false;
    bool closed_ = false;
    AsyncEvent ready_;
};

}  // namespace framework::detail
