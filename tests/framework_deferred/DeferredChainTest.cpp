/*
 * Pins down how a Deferred passes values and failures along its chain, and how it pauses, shares
 * state, releases callables and logs. Simple sequences live in a table: each row's operations are
 * applied in turn to a fresh Deferred, and the recorded trace is compared with the expected one.
 * Behaviour that needs nested Deferreds, object lifetimes or log output has its own tests below.
 * Callbacks run synchronously inside the firing call, so no loop is needed. Most lambdas hold
 * references to local variables, which therefore have to outlive the firing.
 */
#include "framework/async/Deferred.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using framework::Deferred;
using framework::Failure;

namespace testerr {
// Lives in a named namespace because the tests compare the qualified name that Failure::type() and
// the log line contain.
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace testerr

namespace {

using Trace = std::vector<std::string>;

// Turns a chain value into trace text: empty gives "None", a string gives itself, and a failure
// with text x gives "F(x)". The pointer form of any_cast returns null on a type mismatch instead
// of throwing, so the types can be tried in turn.
std::string show(const std::any& v) {
    if (!v.has_value()) return "None";
    if (const auto* s = std::any_cast<std::string>(&v)) return *s;
    if (const auto* f = std::any_cast<Failure>(&v)) return "F(" + f->what() + ")";
    return "?";
}

// What a callback of a table row does with what it receives.
enum class Does { Pass, Return, Raise, Rethrow, ReturnFailure, ReturnNothing };
// `arg` is the returned text for Return and the error text for Raise and ReturnFailure; the other
// actions ignore it.
struct Act {
    Does does = Does::Pass;
    std::string arg = {};
};
Act pass() {
    return {Does::Pass};
}
Act ret(std::string v) {
    return {Does::Return, std::move(v)};
}
Act raise(std::string text) {
    return {Does::Raise, std::move(text)};
}
Act rethrow() {
    return {Does::Rethrow};
}
Act failWith(std::string text) {
    return {Does::ReturnFailure, std::move(text)};
}
Act nothing() {
    return {Does::ReturnNothing};
}

enum class Kind {
    Callback,
    Errback,
    Both,
    Pair,
    Fire,
    FireFailure,
    Chain,
    ChainToFired,
    Mark,
    Called
};
// `name` has two uses: the tag of a recorded callback, or, for Fire and FireFailure, the value or
// error text to fire with.
struct Op {
    Kind kind;
    std::string name = {};
    Act act = {};
};
Op cb(std::string name, Act act = pass()) {
    return {Kind::Callback, std::move(name), std::move(act)};
}
Op eb(std::string name, Act act = pass()) {
    return {Kind::Errback, std::move(name), std::move(act)};
}
Op both(std::string name, Act act = pass()) {
    return {Kind::Both, std::move(name), std::move(act)};
}
// addCallbacks("<name>.cb", "<name>.eb"), both sides doing `act`.
Op pair(std::string name, Act act = pass()) {
    return {Kind::Pair, std::move(name), std::move(act)};
}
Op fire(std::string value) {
    return {Kind::Fire, std::move(value)};
}
Op fireFailure(std::string text) {
    return {Kind::FireFailure, std::move(text)};
}
// chainDeferred into a second Deferred that records "other:<value>" and absorbs what it gets.
Op chain() {
    return {Kind::Chain};
}
// The same with a second Deferred that already fired with "pre".
Op chainToFired() {
    return {Kind::ChainToFired};
}
Op mark() {
    return {Kind::Mark};
}
Op called() {
    return {Kind::Called};
}

// Carries out a row's action on the received value. Rethrow needs `v` to hold a Failure, since
// any_cast throws std::bad_any_cast otherwise, so it belongs in errbacks.
std::any perform(const Act& act, std::any v) {
    switch (act.does) {
        case Does::Pass:
            return v;
        case Does::Return:
            return std::string(act.arg);
        case Does::Raise:
            throw std::runtime_error(act.arg);
        case Does::Rethrow:
            // No break is needed: rethrow() leaves by exception and control does not reach the
            // next case.
            std::any_cast<Failure>(v).rethrow();
        case Does::ReturnFailure:
            return Failure(std::runtime_error(act.arg));
        case Does::ReturnNothing:
            return {};
    }
    return v;
}

// Adds a callback that records "<name><sep><value>" and then does `act`. Void-returning
// callables are used for ReturnNothing, so that form is covered too.
template <typename Arg>
auto recorder(Trace& trace, std::string tag, Act act) {
    // The trace is captured by reference and must outlive the chain; tag and action are moved in,
    // so the Op may go away.
    return [&trace, tag = std::move(tag), act = std::move(act)](Arg in) -> std::any {
        // When Arg is std::any this moves the any itself rather than nesting one inside another,
        // so show() still sees the inner type.
        std::any v{std::move(in)};
        // The failure side records the bare text and the value side goes through show(). An
        // errback "e" thus gives "e!boom", while a both-callback "b" gives "b:F(boom)" for the
        // same failure.
        trace.push_back(
            tag + (std::is_same_v<Arg, Failure> ? std::any_cast<Failure>(v).what() : show(v)));
        // Recording comes first, so a callback that raises still leaves its entry in the trace.
        return perform(act, std::move(v));
    };
}

// Applies one operation to `d`. Only the two chain kinds touch `other`, and only the firing kinds
// catch an exception.
void apply(Deferred& d, Deferred& other, const Op& op, Trace& trace) {
    switch (op.kind) {
        case Kind::Callback:
            if (op.act.does == Does::ReturnNothing)
                d.addCallback([&trace, name = op.name](std::any v) {
                    trace.push_back(name + ":" + show(v));
                });
            else
                d.addCallback(recorder<std::any>(trace, op.name + ":", op.act));
            break;
        case Kind::Errback:
            if (op.act.does == Does::ReturnNothing)
                d.addErrback([&trace, name = op.name](const Failure& f) {
                    trace.push_back(name + "!" + f.what());
                });
            else
                d.addErrback(recorder<Failure>(trace, op.name + "!", op.act));
            break;
        case Kind::Both:
            // A both-callback receives a failure as a Failure inside the any, hence the std::any
            // recorder.
            d.addBoth(recorder<std::any>(trace, op.name + ":", op.act));
            break;
        case Kind::Pair:
            // Distinct tags show which side of the pair ran, as in "p.cb:v" or "p.eb!boom".
            d.addCallbacks(recorder<std::any>(trace, op.name + ".cb:", op.act),
                           recorder<Failure>(trace, op.name + ".eb!", op.act));
            break;
        case Kind::Fire:
        case Kind::FireFailure:
            // Only a repeated firing is expected and recorded; another exception escapes and fails
            // the test.
            try {
                if (op.kind == Kind::Fire)
                    d.callback(op.name);
                else
                    d.errback(Failure(std::runtime_error(op.name)));
            } catch (const framework::AlreadyCalledError&) {
                trace.push_back("AlreadyCalledError");
            }
            break;
        case Kind::ChainToFired:
            // Fires `other` before its recorder is attached, so "other:pre" appears at once. When
            // `d` fires later, passing its value on fails, and that error continues down d's own
            // chain as "e!Deferred already called".
            other.callback(std::string("pre"));
            [[fallthrough]];
        case Kind::Chain:
            // Returns nothing, so `other` ends with an empty value and a failure passed to it
            // counts as handled.
            other.addBoth([&trace](std::any v) { trace.push_back("other:" + show(v)); });
            d.chainDeferred(other);
            break;
        case Kind::Mark:
            trace.push_back("|");
            break;
        case Kind::Called:
            trace.push_back(d.called() ? "called=true" : "called=false");
            break;
    }
}

struct Row {
    const char* name;
    std::vector<Op> ops;
    Trace expected;  // ends with "=<value>": what the chain holds after the last op
};

// In the traces ":" follows the tag of a value callback, "!" that of an errback, and "|" is a
// mark. Take BothSeesValuesAndFailures: firing "v" records "b1:v" and b1 raises x; b2 records
// "b2:F(x)" and returns y; b3 records "b3:y" and passes it on, so the chain ends with "=y".
const Row kRows[] = {
    {"CallbacksRunInOrderAndReturnReplacesValue",
     {cb("a", ret("x")), cb("b"), fire("v")},
     {"a:v", "b:x", "=x"}},
    {"NothingRunsBeforeFiring", {cb("a"), mark(), fire("v")}, {"|", "a:v", "=v"}},
    {"ErrbacksSkippedOnSuccess", {eb("e"), cb("a"), fire("v")}, {"a:v", "=v"}},
    {"CallbacksSkippedOnFailure",
     {cb("a"), eb("e", ret("r")), cb("b"), fireFailure("boom")},
     {"e!boom", "b:r", "=r"}},
    {"ErrbackRethrowingStaysOnFailureChain",
     {eb("e1", rethrow()), cb("a"), eb("e2", ret("r")), fireFailure("boom")},
     {"e1!boom", "e2!boom", "=r"}},
    {"ErrbackRaisingReplacesFailure",
     {eb("e1", raise("worse")), cb("a"), eb("e2"), fireFailure("boom")},
     {"e1!boom", "e2!worse", "=F(worse)"}},
    {"ErrbackReturningFailureStaysOnFailureChain",
     {eb("e1", failWith("other")), cb("a"), eb("e2", ret("r")), fireFailure("boom")},
     {"e1!boom", "e2!other", "=r"}},
    {"ErrbackReturningNothingRecoversWithEmptyValue",
     {eb("e", nothing()), cb("a"), fireFailure("boom")},
     {"e!boom", "a:None", "=None"}},
    {"CallbackExceptionBecomesFailure",
     {cb("a", raise("bad")), cb("b"), eb("e", ret("ok")), cb("c"), fire("v")},
     {"a:v", "e!bad", "c:ok", "=ok"}},
    {"CallbackReturningFailureSwitchesChain",
     {cb("a", failWith("no")), cb("b"), eb("e"), fire("v")},
     {"a:v", "e!no", "=F(no)"}},
    {"CallbackReturningNothingPassesEmptyValue",
     {cb("a", nothing()), cb("b"), fire("v")},
     {"a:v", "b:None", "=None"}},
    {"BothSeesValuesAndFailures",
     {both("b1", raise("x")), both("b2", ret("y")), both("b3"), fire("v")},
     {"b1:v", "b2:F(x)", "b3:y", "=y"}},
    {"BothPassingFailureKeepsFailure",
     {both("b"), cb("a"), fireFailure("boom")},
     {"b:F(boom)", "=F(boom)"}},
    {"PairErrbackDoesNotSeeItsOwnCallbacksError",
     {pair("p", raise("cbfail")), eb("e"), fire("v")},
     {"p.cb:v", "e!cbfail", "=F(cbfail)"}},
    {"PairRunsErrbackSideOnFailure",
     {pair("p", ret("r")), cb("a"), fireFailure("boom")},
     {"p.eb!boom", "a:r", "=r"}},
    {"PairCallbackReturningFailureGoesToTheNextPairsErrback",
     {pair("p", failWith("no")), pair("q", ret("r")), fire("v")},
     {"p.cb:v", "q.eb!no", "=r"}},
    {"PairErrbackRecoveryGoesToTheNextPairsCallback",
     {pair("p", ret("r")), pair("q", raise("late")), fireFailure("boom")},
     {"p.eb!boom", "q.cb:r", "=F(late)"}},
    {"CallbacksAddedAfterFiringRunAtOnce",
     {fire("v"), cb("a", ret("x")), mark(), cb("b")},
     {"a:v", "|", "b:x", "=x"}},
    {"ErrbackAddedToFailedDeferredRunsAtOnce",
     {fireFailure("boom"), mark(), eb("e", ret("r"))},
     {"|", "e!boom", "=r"}},
    {"SecondFireRaisesAlreadyCalledAndChangesNothing",
     {fire("v"), fire("w"), fireFailure("boom"), cb("a")},
     {"AlreadyCalledError", "AlreadyCalledError", "a:v", "=v"}},
    {"CalledOnceFired",
     {called(), cb("a"), called(), fire("v"), called()},
     {"called=false", "called=false", "a:v", "called=true", "=v"}},
    {"ChainPassesValueThenGoesOnEmpty",
     {chain(), cb("a"), fire("v")},
     {"other:v", "a:None", "=None"}},
    {"ChainPassesFailureAndRecovers",
     {chain(), eb("e"), cb("a"), fireFailure("boom")},
     {"other:F(boom)", "a:None", "=None"}},
    {"ChainGetsWhatEndsEarlierCallbacks",
     {cb("a", ret("x")), chain(), fire("v")},
     {"a:v", "other:x", "=None"}},
    {"ChainIntoFiredDeferredFails",
     {chainToFired(), eb("e", ret("r")), fire("v")},
     {"other:pre", "e!Deferred already called", "=r"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// failures then show the row name rather than raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class DeferredChainTable : public ::testing::TestWithParam<Row> {};

TEST_P(DeferredChainTable, Trace) {
    const Row& row = GetParam();
    Trace trace;
    // Both Deferreds are declared after the trace and so destroyed before it, which keeps the
    // references in their callbacks valid.
    Deferred d;
    Deferred other;
    // The place of the firing operation decides whether a callback is queued or runs as it is
    // added. A row has to fire `d`, or the closing "=" entry would be missing.
    for (const Op& op : row.ops) apply(d, other, op, trace);
    // Observes (and absorbs) what the chain holds at the end.
    d.addBoth([&trace](std::any v) { trace.push_back("=" + show(v)); });
    EXPECT_EQ(trace, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Deferred, DeferredChainTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // GoogleTest requires unique names made of letters, digits or
                             // underscores here, so row names must follow that rule.
                             return std::string(info.param.name);
                         });

// Collects what the "Deferred" logger writes while it lives.
class LogCapture {
  public:
    // The handler's member initialiser has run before this body, so a live handler is registered.
    // Tests create the capture outside the block that holds their Deferreds, because an unhandled
    // failure is logged when the last handle goes.
    LogCapture() { framework::getLogger("Deferred")->addHandler(handler_); }
    ~LogCapture() { framework::getLogger("Deferred")->removeHandler(handler_); }
    std::string text() const { return handler_->text; }

  private:
    struct Handler : framework::LogHandler {
        void handle(const framework::LogRecord& record) override {
            // The text is copied out of the record, with a newline ending each message.
            text += std::string(record.text) + "\n";
        }
        std::string text;
    };
    std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
};

}  // namespace

TEST(DeferredPause, ReturnedDeferredPausesChainUntilItFires) {
    Trace trace;
    Deferred outer;
    Deferred inner;
    outer.addCallback([&](std::any v) -> std::any {
        trace.push_back("a:" + show(v));
        return inner;
    });
    outer.addCallback([&](std::any v) -> std::any {
        trace.push_back("b:" + show(v));
        return std::string("b-out");
    });
    outer.callback(std::string("v"));
    // called() reports that the Deferred was fired, not that its chain has finished.
    EXPECT_TRUE(outer.called());
    // Added while paused: waits as well.
    outer.addCallback([&](std::any v) { trace.push_back("c:" + show(v)); });
    EXPECT_EQ(trace, (Trace{"a:v"}));

    // Resumes the outer chain within this call: b receives "i" and returns "b-out", which c, added
    // during the pause, then receives.
    inner.callback(std::string("i"));
    EXPECT_EQ(trace, (Trace{"a:v", "b:i", "c:b-out"}));
    // The inner Deferred handed its result over.
    inner.addCallback([&](std::any v) { trace.push_back("inner:" + show(v)); });
    EXPECT_EQ(trace.back(), "inner:None");
}

TEST(DeferredPause, ReturnedFailureGoesDownTheOuterFailureChainOnly) {
    LogCapture log;
    Trace trace;
    {
        Deferred outer;
        Deferred inner;
        outer.addCallback([&](std::any) -> std::any { return inner; });
        outer.addCallback([&](std::any v) { trace.push_back("cb:" + show(v)); });
        outer.addErrback([&](const Failure& f) { trace.push_back("eb!" + f.what()); });
        outer.callback();
        // The failure enters outer's chain where inner was returned, so the value callback is
        // skipped and the errback takes it. The block then drops both handles before the log is
        // read.
        inner.errback(Failure(std::runtime_error("inner broke")));
    }
    EXPECT_EQ(trace, (Trace{"eb!inner broke"}));
    EXPECT_EQ(log.text(), "");  // neither Deferred is left with an unhandled failure
}

TEST(DeferredPause, AlreadyFiredDeferredContinuesAtOnce) {
    Trace trace;
    Deferred d;
    // The returned Deferred already has its result, so the chain takes "s" as the next value
    // without pausing.
    d.addCallback([](std::any) -> std::any { return framework::succeed(std::string("s")); });
    d.addCallback([&](std::any v) { trace.push_back(show(v)); });
    d.callback();
    EXPECT_EQ(trace, (Trace{"s"}));
}

TEST(DeferredPause, NestedPausesResumeInOrder) {
    // outer waits for middle, which itself waits for inner.
    Trace trace;
    Deferred outer, middle, inner;
    middle.addCallback([&](std::any) -> std::any { return inner; });
    middle.addCallback([&](std::any v) -> std::any { return "m(" + show(v) + ")"; });
    outer.addCallback([&](std::any) -> std::any { return middle; });
    outer.addCallback([&](std::any v) { trace.push_back(show(v)); });
    outer.callback();
    // Middle has now been fired but pauses on inner, so outer keeps waiting: it needs middle's
    // finished result, not just its firing.
    middle.callback();
    EXPECT_TRUE(trace.empty());
    // The value "i" reaches middle, whose second callback makes "m(i)", and that result then
    // resumes outer, all in this one call.
    inner.callback(std::string("i"));
    EXPECT_EQ(trace, (Trace{"m(i)"}));
}

TEST(DeferredPause, CallbackReturningItsOwnDeferredFails) {
    Deferred d;
    std::string error;
    // A chain waiting for itself could not finish, so the result becomes a std::invalid_argument
    // failure for the next errback. The captured copy refers to the Deferred that stores this
    // callback, a cycle that lasts until the callback is released.
    d.addCallback([d](std::any) -> std::any { return d; });
    d.addErrback([&](const Failure& f) { error = f.type(); });
    d.callback();
    EXPECT_EQ(error, "std::invalid_argument");
}

TEST(DeferredPause, FiringWithADeferredIsRefused) {
    Deferred d;
    // The error goes to the caller instead of into the chain, and the Deferred stays unfired.
    EXPECT_THROW(d.callback(Deferred()), std::invalid_argument);
    EXPECT_FALSE(d.called());
}

TEST(DeferredRun, CallbacksAddedDuringTheRunRunAfterTheQueuedOnes) {
    // The request queue pattern: the issuer's callback adds a re-arm to the very Deferred that
    // runs it; the outcome handler chained in before firing sees the outcome first.
    Trace trace;
    Deferred request;
    Deferred handler;
    handler.addBoth([&](std::any v) { trace.push_back("handler:" + show(v)); });
    request.addCallback([&trace, &request](std::any v) -> std::any {
        trace.push_back("issuer:" + show(v));
        // Appended while the chain is running, so it goes behind what is already queued and does
        // not run inside this call.
        request.addCallback([&trace](std::any v) { trace.push_back("rearm:" + show(v)); });
        return std::string("RETRY");
    });
    // Handler takes "RETRY" and request goes on empty. The queued callback therefore sees "None"
    // and returns "q", which the re-arm receives last.
    request.chainDeferred(handler);
    request.addCallback([&trace](std::any v) -> std::any {
        trace.push_back("queued:" + show(v));
        return std::string("q");
    });
    request.callback(std::string("req"));
    EXPECT_EQ(trace, (Trace{"issuer:req", "handler:RETRY", "queued:None", "rearm:q"}));
}

TEST(DeferredRun, CallbackMayDropTheLastHandle) {
    // A record holds the only handle; its callback removes the record (ASan checks the rest).
    struct Record {
        std::optional<Deferred> defer;
    };
    auto record = std::make_unique<Record>();
    record->defer.emplace();
    Trace trace;
    record->defer->addCallback([&](std::any v) -> std::any {
        // Destroys the handle whose callback() is still on the stack. The shared state and this
        // running lambda must survive until the run ends, as the next lines still use `v` and the
        // captured trace.
        record.reset();
        trace.push_back("first:" + show(v));
        return std::string("after");
    });
    record->defer->addCallback([&](std::any v) { trace.push_back("second:" + show(v)); });
    record->defer->callback(std::string("v"));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(trace, (Trace{"first:v", "second:after"}));
}

// A callable of a few pointers of captures (a counted token, the trace, a move-only name), kept
// in the entry, and the same with a pad of `Pad` bytes, which puts it beyond the room and apart.
template <std::size_t Pad>
struct Padding {
    std::array<char, Pad> pad{};
};
// The zero case is an empty base, which can take no room in the derived object; a zero-length
// array member could still add some.
template <>
struct Padding<0> {};
// The unique_ptr makes this type move-only, so it can be added only if the chain moves callables
// in without copying them.
template <std::size_t Pad>
struct Capture : Padding<Pad> {
    std::shared_ptr<int> token;
    Trace* trace;
    std::unique_ptr<std::string> name;
    std::any operator()(std::any v) {
        // On common 64-bit platforms the shared_ptr takes 16 bytes and the two pointers 8 each, 32
        // in all. The assertion keeps Pad 0 within that size and every other pad above it, so both
        // kinds of storage stay covered.
        static_assert(Pad == 0 ? sizeof(Capture) <= 32 : sizeof(Capture) > 32);
        trace->push_back(*name + ":" + show(v));
        // Returns its own name, so the next entry shows who ran before: "b:a" means b received a's
        // result.
        return *name;
    }
};
template <std::size_t Pad>
Capture<Pad> capture(const std::shared_ptr<int>& token, Trace& trace, const char* name) {
    Capture<Pad> c;
    c.token = token;
    c.trace = &trace;
    c.name = std::make_unique<std::string>(name);
    return c;
}

// Small captures are kept in the entry, large ones apart, and the chain grows past the room
// it has in place: every size runs in order, and lets go of its captures once it ran, was
// passed over, or its Deferred went away unfired.
TEST(DeferredRun, CapturesOfEverySizeRunInOrderAndAreReleased) {
    auto token = std::make_shared<int>(0);
    Trace trace;
    // Captures by reference, so this helper itself adds nothing to the token's use count.
    const auto chain = [&](Deferred& d) {
        d.addCallback(capture<0>(token, trace, "a"));
        d.addErrback([token](Failure) { return std::string("passed over"); });
        d.addCallback(capture<40>(token, trace, "b"));
        d.addBoth(capture<256>(token, trace, "c"));
        d.addCallbacks(capture<0>(token, trace, "d"),
                       [token](Failure) { return std::string("eb"); });
        d.addCallback(capture<0>(token, trace, "e"));
    };
    {
        Deferred d;
        chain(d);
        // One count for the local token and seven for the callables: a, the errback, b, c, both
        // sides of d, and e.
        EXPECT_EQ(token.use_count(), 8);
        d.callback(std::string("v"));
        // The two errbacks that were passed over have released their tokens too, while `d` is
        // still alive.
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_EQ(trace, (Trace{"a:v", "b:a", "c:b", "d:c", "e:d"}));
    }
    {
        Deferred unfired;
        chain(unfired);
        EXPECT_EQ(token.use_count(), 8);
    }
    EXPECT_EQ(token.use_count(), 1);
}

// Copying a Deferred copies a handle: firing through one is seen through the other, and equality
// means the same shared state, not equal results.
TEST(DeferredRun, CopiesShareOneResult) {
    Deferred a;
    Deferred b = a;
    std::string seen;
    b.addCallback([&](std::any v) { seen = show(v); });
    a.callback(std::string("shared"));
    EXPECT_TRUE(b.called());
    EXPECT_EQ(seen, "shared");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == Deferred());
    EXPECT_THROW(b.callback(), framework::AlreadyCalledError);
}

TEST(DeferredRun, StringLiteralOutcomesAreKeptAsText) {
    Deferred d;
    std::any out;
    // The lambda returns a const char pointer, which the chain stores as std::string, so later
    // callbacks can cast to a single text type.
    d.addCallback([](std::any) { return "OCPP_REQUEST_COMPLETE"; });
    d.addCallback([&](std::any v) { out = v; });
    d.callback();
    ASSERT_NE(std::any_cast<std::string>(&out), nullptr);
    EXPECT_EQ(std::any_cast<std::string>(out), "OCPP_REQUEST_COMPLETE");
}

TEST(DeferredRun, ValuesKeepIdentity) {
    // A record travels as a shared pointer: callbacks see the very object, not a copy.
    auto record = std::make_shared<int>(1);
    Deferred d;
    // The any_cast copies the shared pointer, not the int, so the write is visible through
    // `record` after firing.
    d.addCallback([](std::any v) -> std::any {
        *std::any_cast<std::shared_ptr<int>>(v) = 2;
        return v;
    });
    d.callback(record);
    EXPECT_EQ(*record, 2);
}

TEST(DeferredHelpers, SucceedAndFailAreAlreadyFired) {
    Trace trace;
    auto ok = framework::succeed(std::string("v"));
    EXPECT_TRUE(ok.called());
    ok.addCallback([&](std::any v) { trace.push_back(show(v)); });
    auto bad = framework::fail(Failure(std::runtime_error("boom")));
    EXPECT_TRUE(bad.called());
    // Skipped because the chain holds a failure; the errback added next receives it at once.
    bad.addCallback([&](std::any) { trace.push_back("wrong"); });
    bad.addErrback([&](const Failure& f) { trace.push_back(f.what()); });
    EXPECT_EQ(trace, (Trace{"v", "boom"}));
}

TEST(DeferredFailure, CarriesTypeTextAndChecks) {
    Failure f(testerr::LinkError("link down"));
    EXPECT_EQ(f.type(), "testerr::LinkError");
    EXPECT_EQ(f.what(), "link down");
    EXPECT_TRUE(f.check<testerr::LinkError>());
    EXPECT_TRUE(f.check<std::runtime_error>());
    EXPECT_FALSE(f.check<std::logic_error>());
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // in the template list. One matching type is enough.
    EXPECT_TRUE((f.check<std::logic_error, testerr::LinkError>()));
    EXPECT_THROW(f.rethrow(), testerr::LinkError);

    // From a catch block, keeping the dynamic type.
    try {
        throw testerr::LinkError("again");
    } catch (const std::exception&) {
        // Has to be called while the exception is being handled. The catch clause names only the
        // base class, yet the Failure keeps the derived type.
        Failure c = Failure::current();
        EXPECT_EQ(c.type(), "testerr::LinkError");
        EXPECT_TRUE(c.check<testerr::LinkError>());
    }

    // A thrown value that is not a std::exception still has a type name, but its text is empty.
    Failure odd(std::make_exception_ptr(42));
    EXPECT_EQ(odd.type(), "int");
    EXPECT_EQ(odd.what(), "");
    EXPECT_THROW(odd.rethrow(), int);

    // Braces are needed, as parentheses would declare a function here. A null pointer is replaced
    // by a std::invalid_argument, so rethrow() still has something to throw.
    Failure empty{std::exception_ptr()};
    EXPECT_EQ(empty.type(), "std::invalid_argument");
    EXPECT_THROW(empty.rethrow(), std::invalid_argument);
}

TEST(DeferredLog, UnhandledFailureIsLoggedWhenTheLastHandleGoes) {
    LogCapture log;
    {
        Deferred d;
        // A second handle to the same state. Moving `d` into a short-lived object drops one
        // handle, and the failure is reported only when this one goes at the end of the block.
        Deferred copy = d;
        d.addCallback([](std::any) -> std::any { throw testerr::LinkError("nobody listens"); });
        d.callback();
        { Deferred gone = std::move(d); }
        EXPECT_EQ(log.text(), "");  // `copy` still holds it
    }
    EXPECT_EQ(log.text(), "Unhandled error in Deferred: testerr::LinkError: nobody listens\n");
}

TEST(DeferredLog, HandledOrHandedOnFailuresAreNotLogged) {
    LogCapture log;
    {
        Deferred recovered;
        // An errback that returns nothing counts as recovery and leaves an empty value.
        recovered.addErrback([](const Failure&) {});
        recovered.errback(Failure(std::runtime_error("a")));

        // Handed on to a Deferred that deals with it.
        Deferred handedOn;
        Deferred other;
        other.addErrback([](const Failure&) { return std::string("fine"); });
        // The failure moves to `other`, whose errback turns it into a value, while handedOn
        // continues empty; neither is left holding a failure.
        handedOn.chainDeferred(other);
        handedOn.errback(Failure(std::runtime_error("b")));

        Deferred neverFired;
        // Without a firing the callback does not run, so its exception is not thrown and there is
        // nothing to report.
        neverFired.addCallback([](std::any) -> std::any { throw std::runtime_error("c"); });

        // Still waiting on an inner Deferred when dropped.
        Deferred paused;
        Deferred inner;
        paused.addCallback([inner](std::any) -> std::any { return inner; });
        // The callback above is skipped because this is a failure. The errback added next runs at
        // once and returns the unfired inner, so `paused` is dropped while waiting and no longer
        // holds "d".
        paused.errback(Failure(std::runtime_error("d")));
        paused.addErrback([inner](const Failure&) -> std::any { return inner; });
    }
    EXPECT_EQ(log.text(), "");
}
