/*
 * Delivers records to handlers looked up by the address of their RecordType. Sending hands a
 * record to the mail office when it has peers and puts it in this router's inbox when a handler
 * here wants it. Handlers run only from the mail processor coroutine, which empties the inbox in
 * batches, so nothing is delivered until that coroutine is started. Router and coroutine share one
 * core, and closing the inbox is what ends the loop.
 */
#include "framework/messaging/Router.hpp"

#include "framework/async/Loop.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/detail/Inbox.hpp"
#include "framework/messaging/detail/MessagingLog.hpp"
#include "framework/messaging/detail/PostOffice.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;

namespace framework::detail {

// What the mail processor needs; shared with it so that a router destroyed while the processor
// waits leaves nothing dangling.
class RouterCore {
  public:
    explicit RouterCore(Loop& loop) : loop(loop), inbox(std::make_shared<Inbox>(loop)) {}

    // With one handler and two local handlers for a type, mail sent through this router makes
    // three calls, and mail with local unset makes one.
    void dispatch(const Mail& mail) {
        dispatchTo(handlers, mail);
        if (mail.local) dispatchTo(localHandlers, mail);
    }

    using HandlerMap =
        std::unordered_map<const RecordType*, std::deque<std::function<void(const void*)>>>;

    void dispatchTo(HandlerMap& map, const Mail& mail) {
        auto it = map.find(mail.type);
        if (it == map.end()) return;
        // A handler may register more handlers: the deque keeps references stable, and the
        // ones added now start with the next record.
        auto& list = it->second;
        const std::size_t count = list.size();
        // If there are two handlers and the first adds a third, count stays 2 and only indexes 0
        // and 1 run for this mail. An exception is logged and the next handler still gets its
        // turn.
        for (std::size_t i = 0; i < count; ++i) {
            try {
                list[i](mail.record.get());
            } catch (const std::exception& e) {
                messagingLog().error("Router%s%s: handler for %s failed: %s",
                                     processName.empty() ? "" : " of ", processName,
                                     mail.type->name, e.what());
            } catch (...) {
                messagingLog().error("Router%s%s: handler for %s failed with an unknown error",
                                     processName.empty() ? "" : " of ", processName,
                                     mail.type->name);
            }
            // A handler may have closed the inbox, for instance by destroying the router; the rest
            // of this list is then skipped.
            if (inbox->closed()) return;
        }
    }

    Loop& loop;
    std::shared_ptr<Inbox> inbox;
    HandlerMap handlers;
    // Handlers for records sent through this router only.
    HandlerMap localHandlers;
    // Null until registerMailOffice, and processName is empty until then too.
    std::shared_ptr<PostOffice> office;
    std::string processName;
    bool processing = false;
};

namespace {

asio::awaitable<void> processMail(std::shared_ptr<RouterCore> core) {
    if (core->processing)
        throw std::logic_error("the mail processor of router " + core->processName +
                               " runs already");
    core->processing = true;
    // Clears the flag on every way out, including an exception or destruction of the suspended
    // coroutine, so that a new processor can be started.
    struct Reset {
        RouterCore& core;
        ~Reset() { core.processing = false; }
    } reset{*core};

    std::shared_ptr<Inbox> inbox = core->inbox;
    std::vector<Mail> batch;
    while (!inbox->closed()) {
        if (inbox->ready().is_set()) {
            // More mail came while the last batch was delivered: let the loop's other work run
            // first, so that records sending records cannot starve it.
            auto executor = co_await asio::this_coro::executor;
            auto yield = asio::post(executor, asio::use_awaitable);
            co_await std::move(yield);
        } else {
            co_await inbox->ready().wait();
        }
        // The router may have been destroyed while this coroutine was suspended.
        if (inbox->closed()) break;
        // Cleared before taking: a signal set from here on survives to the next round, whereas
        // clearing afterwards could wipe the signal of mail not yet taken.
        inbox->ready().clear();
        inbox->take(batch);
        for (const Mail& mail : batch) {
            core->dispatch(mail);
            if (inbox->closed()) break;
        }
        batch.clear();
    }
}

}  // namespace

}  // namespace framework::detail

namespace framework {

Router::Router(Loop& loop) : core_(std::make_shared<detail::RouterCore>(loop)) {}

Router::~Router() {
    // The office knows this inbox by its address, so it is detached while the router still holds
    // it.
    if (core_->office) core_->office->detach(core_->inbox.get());
    core_->inbox->close();
}

void Router::addHandler(const RecordType& type, ErasedHandler handler) {
    if (!handler) throw std::invalid_argument("Router::registerHandler: empty handler");
    // Register the type before the handler: a name clash throws and leaves nothing behind.
    if (core_->office) core_->office->registry().add(type);
    core_->handlers[&type].push_back(std::move(handler));
}

// Leaves the office's registry alone, unlike addHandler: these handlers see only mail that post()
// queued here, which needs no rebuilding from a field map.
void Router::addLocalHandler(const RecordType& type, ErasedHandler handler) {
    if (!handler) throw std::invalid_argument("Router::registerLocalHandler: empty handler");
    core_->localHandlers[&type].push_back(std::move(handler));
}

// Tests the same conditions as post(), so false means that posting a record of this type would do
// nothing.
bool Router::wanted(const RecordType& type) const {
    return core_->handlers.count(&type) != 0 || core_->localHandlers.count(&type) != 0 ||
           (core_->office && core_->office->hasPeers());
}

void Router::post(const RecordType& type, std::shared_ptr<const void> record) {
    // Must come before the inbox step, which moves the record pointer away.
    if (core_->office && core_->office->hasPeers())
        core_->office->distribute(*core_->inbox, core_->processName, type, record.get());
    if (core_->handlers.count(&type) != 0 || core_->localHandlers.count(&type) != 0)
        core_->inbox->put(detail::Mail{&type, std::move(record), true});
}

void Router::registerMailOffice(MailOffice& office, std::string processName) {
    if (core_->office) throw std::logic_error("Router::registerMailOffice: registered already");
    if (processName.empty())
        throw std::invalid_argument("Router::registerMailOffice: empty process name");
    auto& post = office.post_;
    // Catches up on handlers added before there was an office. A name clash throws here, while the
    // router still has neither office nor name.
    for (const auto& [type, list] : core_->handlers) post->registry().add(*type);
    core_->processName = std::move(processName);
    core_->office = post;
    post->attach(core_->inbox, core_->processName);
}

// The call only creates the coroutine; the check for a second processor throws once it runs. The
// coroutine holds its own reference to the core, so it can finish after the router is gone.
asio::awaitable<void> Router::getMailProcessorLoop() {
    return detail::processMail(core_);
}

Loop& Router::loop() const {
    return core_->loop;
}

const std::string& Router::processName() const {
    return core_->processName;
}

}  // namespace framework
