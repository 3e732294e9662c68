/*
 * Collects mail from any thread under a mutex and signals the consumer through ready_, which put()
 * causes to be set on the loop's thread. wakePending_ keeps one wake outstanding at a time: put()
 * raises it and take() lowers it.
 */
#include "framework/messaging/detail/Inbox.hpp"

#include "framework/async/Loop.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace framework::detail {

Inbox::Inbox(Loop& loop) : loop_(loop), ready_(loop) {}

void Inbox::put(Mail mail) {
    bool wakeNow = false;
    {
        std::lock_guard lock(mutex_);
        mails_.push_back(std::move(mail));
        // Three puts before the next take cause one wake; the other two find the flag raised.
        if (!wakePending_) wakePending_ = wakeNow = true;
    }
    if (wakeNow) wake();
}

void Inbox::wake() {
    if (loop_.io().get_executor().running_in_this_thread()) {
        ready_.set();
        return;
    }
    boost::asio::post(loop_.io(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->ready_.set();
    });
}

void Inbox::take(std::vector<Mail>& batch) {
    std::lock_guard lock(mutex_);
    batch.swap(mails_);
    // Lowered under the same lock as the swap, so mail put after it wakes the consumer again.
    wakePending_ = false;
}

void Inbox::close() {
    closed_ = true;
    ready_.set();
}

}  // namespace framework::detail
