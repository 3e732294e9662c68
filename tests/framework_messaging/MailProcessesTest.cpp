// A record crosses real OS processes: the test forks a child the way the launcher does (broker
// and mail office created first, loops only after the fork), the child runs its own loop and
// router, answers a PingMsg with a PongMsg and ends on a ByeMsg. Bounded by real-time deadlines.

#include "TestRecords.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/Router.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using framework::Loop;
using framework::MailBroker;
using framework::MailOffice;
using framework::Router;
using framework::Task;
using namespace msgtest;

namespace {

// Exit codes of the child. They are the only way its result gets back to the parent, so each
// outcome has its own value.
constexpr int kChildOk = 0;
constexpr int kChildTimedOut = 2;
constexpr int kChildInheritedBrokerSocket = 3;

// True when one of this process's descriptors is a socket bound to `path`.
bool holdsSocketBoundTo(const std::string& path) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_un addr{};
        socklen_t len = sizeof(addr);
        // Fails for numbers that are not open and for descriptors that are not sockets; both are
        // skipped.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
        if (addr.sun_family == AF_UNIX && path == addr.sun_path) return true;
    }
    return false;
}

int runChild(MailOffice& office, const std::string& brokerPath) {
    // Checked before the child opens anything itself, so a match can only be a descriptor
    // inherited through the fork.
    if (holdsSocketBoundTo(brokerPath)) return kChildInheritedBrokerSocket;
    Loop loop;
    Router router(loop);
    bool bye = false;
    router.registerHandler<PingMsg>([&](const PingMsg& m) {
        PongMsg pong;
        pong.seq = m.seq;
        pong.text = m.text + " back";
        // Lets the parent verify that the answer was made in the child and not by a handler of its
        // own.
        pong.pid = static_cast<int>(::getpid());
        router.send(pong);
    });
    router.registerHandler<ByeMsg>([&](const ByeMsg&) { bye = true; });
    router.registerMailOffice(office, "CHILD");
    auto processor = Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-CHILD");
    return loop.runUntil([&] { return bye; }, 20.0) ? kChildOk : kChildTimedOut;
}

}  // namespace

TEST(MessagingProcesses, RecordSentInOneProcessReachesHandlersInAnother) {
    char pattern[] = "/tmp/msgproc-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string path = MailBroker::socketPathIn(dir);
    // An optional, so that the broker can be destroyed before its directory is removed. It expects
    // two processes and therefore keeps the parent's ping if the child is not connected yet.
    std::optional<MailBroker> broker(std::in_place, path,
                                     framework::MailBrokerOptions{.expectedProcesses = 2});
    MailOffice office({.brokerSocket = path});

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running destructors or exit handlers copied from the parent,
    // and keeps it from going on with the test.
    if (child == 0) ::_exit(runChild(office, path));

    Loop loop;
    broker->start(loop);
    Router router(loop);
    std::optional<PongMsg> pong;
    router.registerHandler<PongMsg>([&](const PongMsg& m) { pong = m; });
    router.registerMailOffice(office, "PARENT");
    auto processor = Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-PARENT");

    PingMsg ping;
    ping.seq = 42;
    ping.text = "hello";
    router.send(ping);
    const bool answered = loop.runUntil([&] { return pong.has_value(); }, 20.0);

    // Sent even without an answer, so the child need not wait for its own deadline.
    router.send(ByeMsg{});
    int status = 0;
    bool reaped = false;
    // WNOHANG keeps the loop turning, which the ByeMsg needs to get out. Once waitpid has
    // collected the child, reaped stops further calls, as they would fail.
    const bool ended = loop.runUntil(
        [&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); }, 20.0);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    // All cleanup comes before the assertions, because a failing ASSERT returns at once and would
    // skip it.
    broker->stop();
    processor->cancel();
    loop.runUntil([&] { return processor->done(); }, 5.0);
    broker.reset();
    std::filesystem::remove_all(dir);

    // Must hold before pong is dereferenced below.
    ASSERT_TRUE(answered);
    EXPECT_EQ(pong->seq, 42);
    EXPECT_EQ(pong->text, "hello back");
    EXPECT_NE(pong->pid, static_cast<int>(::getpid()));
    EXPECT_EQ(pong->pid, static_cast<int>(child));
    ASSERT_TRUE(ended);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kChildOk);
}
