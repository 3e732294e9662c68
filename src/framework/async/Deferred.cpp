#include "framework/async/Deferred.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace asio = boost::asio;

namespace framework {

namespace {

Logger& deferredLog() {
    static const auto logger = getLogger("Deferred");
    return *logger;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Failure

struct Failure::Data {
    std::exception_ptr error;
    std::string type;
    std::string what;
};

namespace {

std::string demangle(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && text) ? text : name;
    std::free(text);
    return result;
}

}  // namespace

Failure::Failure(std::exception_ptr error) {
    auto data = std::make_shared<Data>();
    if (!error)
        error = std::make_exception_ptr(std::invalid_argument("Failure without an exception"));
    data->error = error;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        data->type = demangle(typeid(e).name());
        data->what = e.what();
    } catch (...) {
        const std::type_info* t = abi::__cxa_current_exception_type();
        data->type = t ? demangle(t->name()) : "unknown";
    }
    data_ = std::move(data);
}

const std::string& Failure::type() const {
    return data_->type;
}
const std::string& Failure::what() const {
    return data_->what;
}
const std::exception_ptr& Failure::exception() const {
    return data_->error;
}
void Failure::rethrow() const {
    std::rethrow_exception(data_->error);
}

// ---------------------------------------------------------------------------------------------
// Deferred

// Held through Refs only; whoever makes it run passes its own handle in, so the chain keeps
// itself alive while it runs.
struct Deferred::State {
    // The chain's entries: room for two in place (most chains get the issuer's entry and the
    // one of whoever waits on it), a heap block beyond (its address then kept in the room).
    class Entries {
      public:
        Entries() noexcept = default;
        Entries(const Entries&) = delete;
        Entries& operator=(const Entries&) = delete;
        ~Entries() {
            clear();
            if (onHeap()) ::operator delete(data());
        }
        std::uint32_t size() const noexcept { return size_; }
        Link& operator[](std::uint32_t i) noexcept { return data()[i]; }
        void push_back(Link&& entry) {
            if (size_ == capacity_) grow();
            ::new (static_cast<void*>(data() + size_)) Link(std::move(entry));
            ++size_;
        }
        // Keeps the room.
        void clear() noexcept {
            Link* entries = data();
            for (std::uint32_t i = 0; i < size_; ++i) entries[i].~Link();
            size_ = 0;
        }

      private:
        static constexpr std::uint32_t kInPlace = 2;
        bool onHeap() const noexcept { return capacity_ > kInPlace; }
        Link* data() noexcept {
            if (!onHeap()) return reinterpret_cast<Link*>(room_);
            Link* block;
            std::memcpy(&block, room_, sizeof block);
            return block;
        }
        void grow() {
            if (capacity_ > UINT32_MAX / 2) throw std::length_error("Deferred chain too long");
            const std::uint32_t capacity = capacity_ * 2;
            auto* grown = static_cast<Link*>(::operator new(capacity * sizeof(Link)));
            Link* entries = data();
            for (std::uint32_t i = 0; i < size_; ++i) {
                ::new (static_cast<void*>(grown + i)) Link(std::move(entries[i]));
                entries[i].~Link();
            }
            if (onHeap()) ::operator delete(entries);
            std::memcpy(room_, &grown, sizeof grown);
            capacity_ = capacity;
        }

        std::uint32_t size_ = 0;
        std::uint32_t capacity_ = kInPlace;
        alignas(Link) unsigned char room_[kInPlace * sizeof(Link)];
    };

    std::atomic<std::uint32_t> handles{1};
    std::uint32_t next = 0;  // first entry not run yet
    bool fired = false;
    bool running = false;
    bool paused = false;  // waiting for a Deferred returned by a callback
    Entries entries;
    std::any result;

    ~State() {
        if (!fired || paused) return;
        if (const auto* f = std::any_cast<Failure>(&result)) {
            // Destructors must not throw: logging problems are swallowed.
            try {
                logError(deferredLog(), "Unhandled error in Deferred: {}: {}", f->type(),
                         f->what());
            } catch (...) {
            }
        }
    }

    void fire(std::any value, const Ref& owner) {
        if (fired) throw AlreadyCalledError("Deferred already called");
        if (std::any_cast<Deferred>(&value))
            throw std::invalid_argument("a Deferred cannot be fired with a Deferred");
        fired = true;
        result = std::move(value);
        run(owner);
    }

    // `owner` is a handle on this State; it is copied before any callback runs.
    void run(const Ref& owner) {
        if (running || paused) return;
        // A callback may drop the last outside handle (e.g. the record that holds this Deferred).
        Ref self = owner;
        running = true;
        while (!paused && next < entries.size()) {
            // Taken out first: a callable passed over lets go of its captures now, as one that
            // ran does, and callbacks may add entries (moving the entries) while it runs.
            Link fn = std::move(entries[next++]);
            const Runs runs = fn.runs();
            if (runs != Runs::OnBoth && (runs == Runs::OnFailure) != isFailure(result)) continue;
            try {
                result = fn(std::move(result));
            } catch (...) {
                result = Failure::current();
            }
            if (auto* inner = std::any_cast<Deferred>(&result)) {
                Deferred d = std::move(*inner);
                result.reset();
                if (d.state_.get() == this) {
                    result = Failure(
                        std::invalid_argument("a Deferred callback returned its own Deferred"));
                    continue;
                }
                paused = true;
                // Runs at once when `d` has already fired; the chain below then just goes on.
                d.addBoth([self](std::any r) -> std::any {
                    self->result = std::move(r);
                    self->paused = false;
                    self->run(self);
                    return {};
                });
            }
        }
        if (next >= entries.size()) {
            entries.clear();
            next = 0;
        }
        running = false;
    }
};

void Deferred::Ref::retain(State* state) noexcept {
    state->handles.fetch_add(1, std::memory_order_relaxed);
}

Deferred::Ref::~Ref() {
    if (state_ != nullptr && state_->handles.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete state_;
}

Deferred::Deferred() : state_(new State) {}

void Deferred::callback(std::any value) {
    state_->fire(std::move(value), state_);
}

void Deferred::errback(Failure failure) {
    state_->fire(std::move(failure), state_);
}

bool Deferred::called() const {
    return state_->fired;
}

Deferred& Deferred::add(Link fn) {
    state_->entries.push_back(std::move(fn));
    if (state_->fired) state_->run(state_);
    return *this;
}

Deferred& Deferred::chainDeferred(Deferred other) {
    return add(Link(
        [other = std::move(other)](std::any v) mutable -> std::any {
            if (auto* f = std::any_cast<Failure>(&v))
                other.errback(std::move(*f));
            else
                other.callback(std::move(v));
            return {};
        },
        Runs::OnBoth));
}

Deferred succeed(std::any value) {
    Deferred d;
    d.callback(std::move(value));
    return d;
}

Deferred fail(Failure failure) {
    Deferred d;
    d.errback(std::move(failure));
    return d;
}

// ---------------------------------------------------------------------------------------------
// Coroutine bridge

namespace {

using AwaitSignature = void(std::exception_ptr, std::any);

// One coroutine waiting on a Deferred. Held by the Deferred's callback; the cancellation slot
// only refers to it weakly.
struct DeferredWaiter : std::enable_shared_from_this<DeferredWaiter> {
    std::optional<asio::any_completion_handler<AwaitSignature>> handler;
    asio::any_io_executor executor;
    asio::cancellation_slot slot;

    ~DeferredWaiter() {
        // The Deferred went away without firing: wake the waiter instead of leaving it hanging.
        complete(
            std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
            {}, true);
    }

    bool pending() const { return handler.has_value(); }

    void complete(std::exception_ptr e, std::any value, bool clearSlot) {
        if (!handler) return;
        auto h = std::move(*handler);
        handler.reset();
        // Not from inside the slot's own handler: clearing there would destroy the running handler.
        if (clearSlot && slot.is_connected()) slot.clear();
        asio::post(executor, [h = std::move(h), e, value = std::move(value)]() mutable {
            std::move(h)(e, std::move(value));
        });
    }
};

}  // namespace

asio::awaitable<std::any> awaitDeferred(const Deferred& d) {
    return asio::async_initiate<decltype(asio::use_awaitable), AwaitSignature>(
        [d = Deferred(d)](auto handler) mutable {
            // The initiation lives until the wait ends: keep no handle here, or the wait would
            // keep its own Deferred alive.
            Deferred target = std::move(d);
            auto waiter = std::make_shared<DeferredWaiter>();
            waiter->executor = asio::get_associated_executor(handler);
            waiter->slot = asio::get_associated_cancellation_slot(handler);
            waiter->handler.emplace(std::move(handler));
            if (waiter->slot.is_connected()) {
                std::weak_ptr<DeferredWaiter> weak = waiter;
                waiter->slot.assign([weak](asio::cancellation_type) {
                    if (auto w = weak.lock())
                        w->complete(std::make_exception_ptr(boost::system::system_error(
                                        asio::error::operation_aborted)),
                                    {}, false);
                });
            }
            target.addBoth([waiter](std::any v) -> std::any {
                if (!waiter->pending()) return v;  // the waiter was cancelled: pass the result on
                if (const auto* f = std::any_cast<Failure>(&v))
                    waiter->complete(f->exception(), {}, true);
                else
                    waiter->complete(nullptr, std::move(v), true);
                return {};
            });
        },
        asio::use_awaitable);
}

namespace {

void fireFromCoroutine(Deferred& d, std::exception_ptr e, std::any value) {
    try {
        if (e)
            d.errback(Failure(e));
        else
            d.callback(std::move(value));
    } catch (const std::exception& ex) {
        // Someone fired the Deferred first; nothing may escape into the loop.
        logError(deferredLog(), "Result of a coroutine could not be delivered: {}", ex.what());
    }
}

}  // namespace

Deferred fromAwaitable(Loop& loop, asio::awaitable<std::any> body) {
    Deferred d;
    asio::co_spawn(loop.executor(), std::move(body), [d](std::exception_ptr e, std::any v) mutable {
        fireFromCoroutine(d, e, std::move(v));
    });
    return d;
}

Deferred fromAwaitable(Loop& loop, asio::awaitable<void> body) {
    Deferred d;
    asio::co_spawn(loop.executor(), std::move(body),
                   [d](std::exception_ptr e) mutable { fireFromCoroutine(d, e, {}); });
    return d;
}

}  // namespace framework
