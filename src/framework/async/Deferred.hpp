#pragma once
// A one-shot result with a chain of deferred results: a success chain and a failure chain,
// single-threaded:
// - callback(value) / errback(failure) fire it once; a second fire throws AlreadyCalledError.
// - Each added callback receives the current value and its return value replaces it. A
//   callback that throws, or returns a Failure, switches to the failure chain; an errback that
//   returns anything else (void counts as an empty value) switches back to the success chain.
// - A callback returning a Deferred pauses the chain until that Deferred fires; the chain then
//   goes on with its result, and the inner Deferred is left with an empty value.
// - Callbacks added while the chain runs run after the ones already in it; callbacks added to
//   a fired, idle chain run at once.
// - A failure still at the end of the chain when the last handle goes away is logged.
// Values are std::any: the chains carry records, outcome codes and failures of different types.
// An empty std::any plays the part of "no value". Callbacks hold what they capture until they
// have run: capture weak references where a callback would otherwise keep its own Deferred
// alive through a cycle.

#include <boost/asio/awaitable.hpp>

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace framework {

class Loop;

class AlreadyCalledError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// The error carried on a failure chain: the exception plus its type name and text.
class Failure {
  public:
    explicit Failure(std::exception_ptr error);
    template <typename E,
              typename = std::enable_if_t<std::is_base_of_v<std::exception, std::decay_t<E>>>>
    explicit Failure(E&& error) : Failure(std::make_exception_ptr(std::forward<E>(error))) {}
    // The exception being handled; call inside a catch block.
    static Failure current() { return Failure(std::current_exception()); }

    // Type name of the exception as C++ spells it (demangled, with its namespace).
    const std::string& type() const;
    // The exception's text (what()); empty for exceptions not derived from std::exception.
    const std::string& what() const;
    const std::exception_ptr& exception() const;
    // True when the exception is (derived from) one of the given types.
    template <typename... E>
    bool check() const {
        return (is<E>() || ...);
    }
    [[noreturn]] void rethrow() const;

  private:
    template <typename E>
    bool is() const {
        try {
            std::rethrow_exception(exception());
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    struct Data;
    std::shared_ptr<const Data> data_;
};

// True when `value` holds a Failure (as seen by addBoth callbacks).
inline bool isFailure(const std::any& value) {
    return std::any_cast<Failure>(&value) != nullptr;
}

class Deferred {
  public:
    Deferred();
    // Copies share one chain; a Deferred moved from has none.
    Deferred(const Deferred&) noexcept = default;
    Deferred(Deferred&&) noexcept = default;
    Deferred& operator=(const Deferred&) noexcept = default;
    Deferred& operator=(Deferred&&) noexcept = default;
    ~Deferred() = default;

    void callback(std::any value = {});
    void errback(Failure failure);
    // True once callback() or errback() was called.
    bool called() const;

    // fn(std::any) -> R: runs on the success chain.
    template <typename F>
    Deferred& addCallback(F&& fn) {
        return add(Link(wrap<std::any>(std::forward<F>(fn)), Runs::OnValue));
    }
    // fn(Failure) -> R: runs on the failure chain.
    template <typename F>
    Deferred& addErrback(F&& fn) {
        return add(Link(wrap<Failure>(std::forward<F>(fn)), Runs::OnFailure));
    }
    // One of the two runs, depending on the chain; eb does not see a failure raised by cb.
    template <typename F, typename G>
    Deferred& addCallbacks(F&& cb, G&& eb) {
        // One entry that picks its side: neither side is handed the other's result.
        return add(Link(
            [cb = wrap<std::any>(std::forward<F>(cb)),
             eb = wrap<Failure>(std::forward<G>(eb))](std::any v) mutable -> std::any {
                return isFailure(v) ? eb(std::move(v)) : cb(std::move(v));
            },
            Runs::OnBoth));
    }
    // fn(std::any) -> R on both chains; on the failure chain the value holds the Failure.
    template <typename F>
    Deferred& addBoth(F&& fn) {
        return add(Link(wrap<std::any>(std::forward<F>(fn)), Runs::OnBoth));
    }
    // `other` fires with whatever ends this chain, value or failure; this chain then goes on
    // with an empty value (the failure is other's to handle).
    Deferred& chainDeferred(Deferred other);

    friend bool operator==(const Deferred& a, const Deferred& b) { return a.state_ == b.state_; }

  private:
    struct State;
    // Which chain an entry's callable runs on.
    enum class Runs : std::uint8_t { OnValue, OnFailure, OnBoth };

    // An entry's callable, std::any(std::any), and the chain it runs on. One whose captures fit
    // kRoom (and move without throwing) is kept in place: a chain entry then holds no heap block
    // of its own.
    class Link {
      public:
        static constexpr std::size_t kRoom = 32;

        Link() noexcept = default;
        template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, Link>) Link(F&& fn, Runs runs) {
            using D = std::decay_t<F>;
            if constexpr (fitsInPlace<D>()) {
                ::new (static_cast<void*>(room_)) D(std::forward<F>(fn));
                setOps(&kInPlace<D>, runs);
            } else {
                D* held = new D(std::forward<F>(fn));
                std::memcpy(room_, &held, sizeof held);
                setOps(&kOnHeap<D>, runs);
            }
        }
        Link(Link&& other) noexcept : ops_(other.ops_) {
            if (ops_ != 0) ops()->relocate(room_, other.room_);
            other.ops_ = 0;
        }
        Link& operator=(Link&& other) noexcept {
            if (this != &other) {
                reset();
                ops_ = other.ops_;
                if (ops_ != 0) ops()->relocate(room_, other.room_);
                other.ops_ = 0;
            }
            return *this;
        }
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { reset(); }

        std::any operator()(std::any value) { return ops()->call(room_, std::move(value)); }
        Runs runs() const noexcept { return static_cast<Runs>(ops_ & kRunsMask); }

      private:
        struct Ops {
            std::any (*call)(void* room, std::any&& value);
            // Moves the callable of `from` into `to` and ends it in `from`.
            void (*relocate)(void* to, void* from) noexcept;
            void (*destroy)(void* room) noexcept;
        };
        // The low bits of the Ops address hold the chain the entry runs on.
        static constexpr std::uintptr_t kRunsMask = 3;
        static_assert(alignof(Ops) > kRunsMask);

        template <typename D>
        static constexpr bool fitsInPlace() {
            return sizeof(D) <= kRoom && alignof(D) <= alignof(std::uint64_t) &&
                   std::is_nothrow_move_constructible_v<D>;
        }
        template <typename D>
        static constexpr Ops kInPlace{
            [](void* room, std::any&& value) { return (*static_cast<D*>(room))(std::move(value)); },
            [](void* to, void* from) noexcept {
                ::new (to) D(std::move(*static_cast<D*>(from)));
                static_cast<D*>(from)->~D();
            },
            [](void* room) noexcept { static_cast<D*>(room)->~D(); }};
        template <typename D>
        static D* heldAt(void* room) noexcept {
            D* held;
            std::memcpy(&held, room, sizeof held);
            return held;
        }
        template <typename D>
        static constexpr Ops kOnHeap{
            [](void* room, std::any&& value) { return (*heldAt<D>(room))(std::move(value)); },
            [](void* to, void* from) noexcept { std::memcpy(to, from, sizeof(D*)); },
            [](void* room) noexcept { delete heldAt<D>(room); }};

        void setOps(const Ops* ops, Runs runs) noexcept {
            ops_ = reinterpret_cast<std::uintptr_t>(ops) | static_cast<std::uintptr_t>(runs);
        }
        const Ops* ops() const noexcept { return reinterpret_cast<const Ops*>(ops_ & ~kRunsMask); }
        void reset() noexcept {
            if (ops_ != 0) ops()->destroy(room_);
            ops_ = 0;
        }

        alignas(std::uint64_t) unsigned char room_[kRoom];
        std::uintptr_t ops_ = 0;
    };

    // A counted handle on the chain's state (the Deferreds that share it, and the chain itself
    // while it runs).
    class Ref {
      public:
        Ref() noexcept = default;
        // Takes the first handle of a new state.
        explicit Ref(State* state) noexcept : state_(state) {}
        Ref(const Ref& other) noexcept : state_(other.state_) {
            if (state_ != nullptr) retain(state_);
        }
        Ref(Ref&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Ref& operator=(const Ref& other) noexcept {
            Ref copy(other);
            std::swap(state_, copy.state_);
            return *this;
        }
        Ref& operator=(Ref&& other) noexcept {
            Ref taken(std::move(other));
            std::swap(state_, taken.state_);
            return *this;
        }
        ~Ref();
        State* operator->() const noexcept { return state_; }
        State* get() const noexcept { return state_; }
        friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.state_ == b.state_; }

      private:
        static void retain(State* state) noexcept;
        State* state_ = nullptr;
    };

    Deferred& add(Link fn);

    template <typename R>
    static std::any toAny(R&& r) {
        using D = std::decay_t<R>;
        if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
            return std::string(r);  // a string literal outcome is kept as text
        else
            return std::any(std::forward<R>(r));
    }
    // The callable as a Link body: takes the chain's std::any, gives back the new result.
    template <typename Arg, typename F>
    static auto wrap(F&& fn) {
        return [fn = std::forward<F>(fn)](std::any v) mutable -> std::any {
            if constexpr (std::is_same_v<Arg, Failure>) {
                using R = std::invoke_result_t<F&, Failure>;
                if constexpr (std::is_void_v<R>) {
                    fn(std::any_cast<Failure>(std::move(v)));
                    return {};
                } else {
                    return toAny(fn(std::any_cast<Failure>(std::move(v))));
                }
            } else {
                using R = std::invoke_result_t<F&, std::any>;
                if constexpr (std::is_void_v<R>) {
                    fn(std::move(v));
                    return {};
                } else {
                    return toAny(fn(std::move(v)));
                }
            }
        };
    }

    Ref state_;
};

// Already-fired Deferreds.
Deferred succeed(std::any value = {});
Deferred fail(Failure failure);

// Waits in a coroutine until `d` fires: returns its value or throws the failure's exception,
// resuming on the coroutine's executor on a later turn. This takes the result off the chain:
// callbacks added after it see an empty value. A cancelled waiter throws operation_aborted and
// leaves the Deferred alone (its result then passes by unchanged); a Deferred dropped before
// firing wakes its waiter with operation_aborted too (as long as the waiting coroutine does not
// hold the last handle itself).
boost::asio::awaitable<std::any> awaitDeferred(const Deferred& d);

// Runs `body` on `loop` and fires the returned Deferred with its result or its exception.
Deferred fromAwaitable(Loop& loop, boost::asio::awaitable<std::any> body);
Deferred fromAwaitable(Loop& loop, boost::asio::awaitable<void> body);

}  // namespace framework
