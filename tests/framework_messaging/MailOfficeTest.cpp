/*
 * Exercises mail between routers, first inside one process through a shared MailOffice, then
 * between offices linked by a MailBroker over a Unix socket. A record sent on one router is
 * handled there and travels through its office, and the broker if there is one, to the other
 * routers, whose mail processor tasks hand it to the registered handlers. Nothing arrives unless
 * the receiving loop runs, so tests send, drive the loop until a condition holds and then check.
 * The socket tests share one virtual loop and a log capture, since many refusals can be seen only
 * in the log.
 */
#include "LogCapture.hpp"
#include "TestRecords.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using framework::Loop;
using framework::MailBroker;
using framework::MailOffice;
using framework::Router;
using framework::Task;
using Json = nlohmann::ordered_json;
using namespace msgtest;

namespace {

PingMsg ping(int seq, std::string text = {}) {
    PingMsg m;
    m.seq = seq;
    m.text = std::move(text);
    return m;
}

// A process root in miniature: a router on a loop with its mail processor running.
struct Root {
    // The handler captures this, so a Root must stay where it was built and not be copied or
    // moved.
    Root(Loop& loop, MailOffice& office, const std::string& name) : router(loop) {
        router.registerHandler<PingMsg>([this](const PingMsg& m) { pings.push_back(m); });
        router.registerMailOffice(office, name);
        processor = Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-" + name);
    }
    Router router;
    std::vector<PingMsg> pings;
    std::shared_ptr<Task> processor;
};

// A short directory for socket paths (their length is limited).
struct TempDir {
    TempDir() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/msgtest-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do.
        std::filesystem::remove_all(path, ec);
    }
    std::string socket() const { return MailBroker::socketPathIn(path); }
    std::filesystem::path path;
};

// A peer that writes raw frames to the broker, as a faulty or foreign process would.
struct RawPeer {
    explicit RawPeer(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; as addr was zeroed, the path is
        // terminated even when it is cut.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~RawPeer() { ::close(fd); }
    // The length is passed apart from the body so that a test can announce more than it sends.
    void sendFrame(const std::string& body, std::uint32_t length) {
        // A frame starts with its length in four bytes, highest byte first: 513 becomes 0, 0, 2,
        // 1.
        unsigned char header[4] = {
            static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        // MSG_NOSIGNAL turns a write to a closed connection into an error the assertion can show;
        // otherwise SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
        if (!body.empty()) {
            ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(body.size()));
        }
    }
    void sendFrame(const std::string& body) {
        sendFrame(body, static_cast<std::uint32_t>(body.size()));
    }
    // True once the broker has closed this connection.
    bool closedByPeer() const {
        char c;
        // recv returns 0 only at the end of the stream. An open connection with nothing to read
        // gives -1 at once because of MSG_DONTWAIT, and waiting data gives 1 and loses that byte.
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    int fd = -1;
    bool connected = false;
};

}  // namespace

// ---------------------------------------------------------------- in-process mail office

TEST(MessagingMailOffice, RoutersOnTwoLoopsExchangeOwnCopiesWithoutSerializing) {
    // Two separate virtual loops let the test decide which side runs and look at the state in
    // between.
    Loop loopA{Loop::Mode::Virtual};
    Loop loopB{Loop::Mode::Virtual};
    MailOffice office;
    Router a(loopA);
    Router b(loopB);
    // Addresses only compared, never followed: a copy is gone once its handlers returned.
    std::vector<const ProbeMsg*> seenA, seenB;
    std::vector<int> valuesB;
    // Registered before the mail office: must work all the same.
    a.registerHandler<ProbeMsg>([&](const ProbeMsg& m) { seenA.push_back(&m); });
    b.registerHandler<ProbeMsg>([&](const ProbeMsg& m) {
        seenB.push_back(&m);
        valuesB.push_back(m.probe.value);
    });
    std::vector<int> pongsAtA;
    a.registerHandler<PongMsg>([&](const PongMsg& m) { pongsAtA.push_back(m.seq); });
    b.registerHandler<PingMsg>([&](const PingMsg& m) {
        PongMsg pong;
        pong.seq = m.seq;
        // Sent from inside a handler, so a router has to accept new mail while it is delivering.
        b.send(pong);
    });
    a.registerMailOffice(office, "CONTROL");
    b.registerMailOffice(office, "AUXILIARY");
    EXPECT_EQ(office.processNames(), (std::vector<std::string>{"CONTROL", "AUXILIARY"}));
    auto pa = Task::create(loopA, a.getMailProcessorLoop());
    auto pb = Task::create(loopB, b.getMailProcessorLoop());

    // The counters are static and may hold values from earlier use, so they are cleared just
    // before the send they measure.
    Probe::copies = 0;
    Probe::serializations = 0;
    ProbeMsg probe;
    probe.probe.value = 5;
    a.send(probe);
    loopA.runReady();
    ASSERT_EQ(seenA.size(), 1u);
    EXPECT_TRUE(seenB.empty());  // B's loop has not run yet
    loopB.runReady();
    ASSERT_EQ(seenB.size(), 1u);
    EXPECT_NE(seenA[0], seenB[0]);
    EXPECT_EQ(valuesB, (std::vector<int>{5}));
    EXPECT_EQ(Probe::copies, 2);  // one per receiving router
    EXPECT_EQ(Probe::serializations, 0);

    // Three runs for one round trip: A works off its own mail, B handles the ping and sends the
    // pong, A receives the pong.
    a.send(ping(7));
    loopA.runReady();
    loopB.runReady();
    loopA.runReady();
    EXPECT_EQ(pongsAtA, (std::vector<int>{7}));
}

TEST(MessagingMailOffice, RoutersOnTwoThreadsExchangeEveryRecordInOrder) {
    constexpr int kCount = 2000;
    MailOffice office;
    Loop loopA;
    Loop loopB;
    Router a(loopA);
    Router b(loopB);
    std::atomic<bool> bDone{false};
    std::vector<int> pongs;
    a.registerHandler<PongMsg>([&](const PongMsg& m) { pongs.push_back(m.seq); });
    b.registerHandler<PingMsg>([&](const PingMsg& m) {
        PongMsg pong;
        pong.seq = m.seq;
        b.send(pong);
        // Set only after the pong for the last ping (1999) has been sent, so B's loop does not
        // stop with an answer outstanding.
        if (m.seq == kCount - 1) bDone = true;
    });
    a.registerMailOffice(office, "A");
    b.registerMailOffice(office, "B");
    auto pa = Task::create(loopA, a.getMailProcessorLoop());
    auto pb = Task::create(loopB, b.getMailProcessorLoop());
    std::thread threadB([&] { loopB.runUntil([&] { return bDone.load(); }, 20.0); });
    // Posted rather than called directly, so the 2000 sends happen on loop A while it runs and B
    // answers from its own thread.
    loopA.post([&] {
        for (int i = 0; i < kCount; ++i) a.send(ping(i));
    });
    bool done = loopA.runUntil([&] { return pongs.size() == kCount; }, 20.0);
    // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
    // thread that is still joinable would end the program.
    threadB.join();
    ASSERT_TRUE(done);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(pongs[i], i);
    // Drop the processors while their loops still exist.
    pa->cancel();
    pb->cancel();
    // A cancelled task finishes only when its loop runs again, so each loop is driven until its
    // task is done. Thread B has been joined by now, so this thread may run loop B as well.
    loopA.runUntil([&] { return pa->done(); }, 5.0);
    loopB.runUntil([&] { return pb->done(); }, 5.0);
}

// ---------------------------------------------------------------- over the broker's socket

namespace {

// Two "processes" in one test process, each with its own mail office linked to one broker, all
// on one virtual loop: the socket path is exercised end to end without forking.
struct SocketFixture : ::testing::Test {
    LogCapture log;
    TempDir dir;
    Loop loop{Loop::Mode::Virtual};
    std::unique_ptr<MailBroker> broker;

    framework::MailOfficeOptions linked() { return {.brokerSocket = dir.socket()}; }
    void startBroker(framework::MailBrokerOptions options = {}) {
        // The new broker is built before the old one is released, and building it on a path still
        // in use throws. A test that restarts the broker has to reset it first.
        broker = std::make_unique<MailBroker>(dir.socket(), options);
        broker->start(loop);
    }
    bool runUntil(const std::function<bool()>& done, double limit = 5.0) {
        return loop.runUntil(done, limit);
    }
    void TearDown() override {
        if (broker) broker->stop();
        // Lets the loop work off what stopping the broker has left ready, while the members still
        // exist.
        loop.runReady();
    }
};

}  // namespace

using MessagingMailSocket = SocketFixture;

TEST_F(MessagingMailSocket, RecordIsRebuiltInTheOtherProcess) {
    startBroker();
    MailOffice officeA(linked()), officeB(linked());
    Root a(loop, officeA, "CONTROL");
    Root b(loop, officeB, "AUXILIARY");
    std::vector<SampleMsg> samples;
    b.router.registerHandler<SampleMsg>([&](const SampleMsg& m) { samples.push_back(m); });
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected() && officeB.brokerConnected(); }));

    SampleMsg sample = makeSample();
    a.router.send(sample);
    a.router.send(ping(1, "first"));
    a.router.send(ping(2, "second"));
    // The sample was sent before the pings and order is kept, so it must have arrived once both
    // pings are there.
    ASSERT_TRUE(runUntil([&] { return b.pings.size() == 2; }));
    ASSERT_EQ(samples.size(), 1u);
    // Compared as field maps, which covers every serialized field in one check.
    EXPECT_EQ(framework::toFieldMap(samples[0]), framework::toFieldMap(sample));
    EXPECT_EQ(b.pings[0].text, "first");
    EXPECT_EQ(b.pings[1].text, "second");
    // The sender's own handler got its copy, and nothing came back to it from the broker.
    EXPECT_EQ(a.pings.size(), 2u);
}

TEST_F(MessagingMailSocket, UnregisteredOrMalformedMailFromTheWireIsRefusedAndLogged) {
    startBroker();
    MailOffice officeB(linked());
    Root b(loop, officeB, "AUXILIARY");
    int samples = 0;
    b.router.registerHandler<SampleMsg>([&](const SampleMsg&) { ++samples; });
    ASSERT_TRUE(runUntil([&] { return officeB.brokerConnected(); }));
    RawPeer peer(dir.socket());
    ASSERT_TRUE(peer.connected);

    peer.sendFrame(R"({"type": "NoSuchMsg", "fields": {}, "from": "intruder"})");
    peer.sendFrame(R"({"type": "NoSuchMsg", "fields": {}, "from": "intruder"})");
    peer.sendFrame(
        R"({"type": "PingMsg", "fields": {"seq": "x", "text": ""}, "from": "intruder"})");
    // Lacks the field "text" and carries an unknown key besides; the missing field is what gets
    // reported.
    peer.sendFrame(R"({"type": "PingMsg", "fields": {"seq": 1}, "extra": 1})");
    peer.sendFrame("not json");
    // A dynamic field nested far deeper than any record: refused before anything copies it.
    std::string fields = framework::toFieldMap(makeSample()).dump();
    // The searched text is 8 characters long, so the cut starts right at the value of "extra" and
    // runs to the end of the object. The final "}" puts back the brace that was cut off. This
    // relies on "extra" being the last field, as any field after it would be lost.
    fields.replace(fields.find("\"extra\":") + 8, std::string::npos,
                   std::string(5000, '[') + std::string(5000, ']') + "}");
    peer.sendFrame(R"({"type": "SampleMsg", "fields": )" + fields + R"(, "from": "intruder"})");
    // The one valid frame comes last: once it has arrived, the frames before it have been dealt
    // with, and the connection has survived all the refusals.
    peer.sendFrame(
        R"({"type": "PingMsg", "fields": {"seq": 9, "text": "ok"}, "from": "intruder"})");
    ASSERT_TRUE(runUntil([&] { return !b.pings.empty(); }));
    EXPECT_EQ(b.pings.size(), 1u);
    EXPECT_EQ(b.pings[0].seq, 9);
    // Reported once per type name, not once per record.
    EXPECT_EQ(
        log.count("Refused mail of unregistered record type 'NoSuchMsg' from process intruder"), 1u)
        << log.all();
    EXPECT_TRUE(
        log.has("Refused mail from process intruder: PingMsg: field 'seq': expected an integer"))
        << log.all();
    EXPECT_TRUE(log.has("PingMsg: missing field 'text'")) << log.all();
    EXPECT_TRUE(log.has("Refused an unreadable mail frame")) << log.all();
    EXPECT_TRUE(log.has("Refused a mail frame nested deeper than 256 levels")) << log.all();
    EXPECT_EQ(samples, 0);
}

TEST_F(MessagingMailSocket, TypeUnknownToTheReceivingRegistryIsRefused) {
    startBroker();
    // Handed to the office by pointer, so it is declared before the office and outlives it.
    framework::RecordRegistry empty;
    MailOffice officeA(linked());
    auto options = linked();
    options.registry = &empty;
    MailOffice officeB(options);
    Router a(loop);
    a.registerMailOffice(officeA, "CONTROL");
    Router b(loop);
    b.registerMailOffice(officeB, "AUXILIARY");
    auto pb = Task::create(loop, b.getMailProcessorLoop());
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected() && officeB.brokerConnected(); }));
    a.send(PongMsg{});
    ASSERT_TRUE(runUntil([&] { return log.has("unregistered record type 'PongMsg'"); }))
        << log.all();
    EXPECT_TRUE(log.has("from process CONTROL"));
}

TEST_F(MessagingMailSocket, APeerLearnsWhenItsMailIsWrittenAndCanTakeAFewTypesQuietly) {
    MailOffice officeA(linked());
    Root a(loop, officeA, "CTL");
    a.router.send(ping(1, "before the broker"));
    loop.advance(0.05);
    EXPECT_FALSE(officeA.allMailWritten());  // no broker yet: the frame waits

    startBroker();
    framework::RecordRegistry empty;
    auto quiet = linked();
    quiet.registry = &empty;
    // The receiver again knows no types, but this time it must drop them without a log entry.
    quiet.reportUnknownTypes = false;
    MailOffice officeB(quiet);
    Router b(loop);
    b.registerMailOffice(officeB, "AUXILIARY");
    auto pb = Task::create(loop, b.getMailProcessorLoop());
    ASSERT_TRUE(runUntil([&] { return officeA.allMailWritten() && officeB.brokerConnected(); })) << log.all();
    a.router.send(ping(2, "after"));
    // Sending only queues the frame; it is written once the loop runs, so the answer is still
    // false here.
    EXPECT_FALSE(officeA.allMailWritten());
    ASSERT_TRUE(runUntil([&] { return officeA.allMailWritten(); }));
    // Gives B time to receive the frame, as the missing log entry would prove nothing before that.
    loop.advance(0.1);
    EXPECT_FALSE(log.has("unregistered record type")) << log.all();
}

TEST_F(MessagingMailSocket, OversizeFramesAreRefusedOnBothSides) {
    // Sender A and the broker both get the limit of 512, so each side's check can be triggered on
    // its own.
    startBroker({.maxFrameSize = 512});
    auto small = linked();
    small.maxFrameSize = 512;
    MailOffice officeA(small), officeB(linked());
    Root a(loop, officeA, "CONTROL");
    Root b(loop, officeB, "AUXILIARY");
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected() && officeB.brokerConnected(); }));

    // The text alone has 1000 characters. The sender refuses it during send(), which is why the
    // log is checked without running the loop.
    a.router.send(ping(1, std::string(1000, 'x')));
    EXPECT_TRUE(log.has("above the frame limit of 512 bytes; not sent")) << log.all();

    RawPeer peer(dir.socket());
    ASSERT_TRUE(peer.connected);
    // Only the header goes out, announcing one byte more than allowed. The broker must refuse on
    // the length alone and close the connection instead of waiting for a body.
    peer.sendFrame("", 513);
    ASSERT_TRUE(runUntil([&] { return peer.closedByPeer(); }));
    EXPECT_TRUE(log.has("a frame of 513 bytes, above the limit of 512 bytes")) << log.all();

    // A's own link was not harmed by the record it refused to send.
    a.router.send(ping(2, "small"));
    ASSERT_TRUE(runUntil([&] { return !b.pings.empty(); }));
    EXPECT_EQ(b.pings.size(), 1u);
    EXPECT_EQ(b.pings[0].seq, 2);
}

TEST_F(MessagingMailSocket, LinkWaitsForABrokerThatIsNotUpYet) {
    auto options = linked();
    options.retryInterval = 0.2;
    MailOffice officeA(options);
    Root a(loop, officeA, "CONTROL");
    a.router.send(ping(1, "early"));  // queued until the link is up
    // One second spans about five retry intervals of 0.2, all without a broker.
    loop.advance(1.0);
    EXPECT_FALSE(officeA.brokerConnected());

    startBroker();
    MailOffice officeB(linked());
    Root b(loop, officeB, "AUXILIARY");
    ASSERT_TRUE(runUntil([&] { return !b.pings.empty(); }));
    EXPECT_EQ(b.pings[0].text, "early");
}

TEST_F(MessagingMailSocket, LinkGivesUpAfterBoundedAttempts) {
    auto options = linked();
    options.connectAttempts = 3;
    options.retryInterval = 0.1;
    MailOffice officeA(options);
    Root a(loop, officeA, "CONTROL");
    a.router.send(ping(1));
    // Three attempts 0.1 apart are over long before this, so the link must have given up for good.
    loop.advance(2.0);
    EXPECT_TRUE(log.has("Cannot reach the mail broker", "after 3 attempts")) << log.all();
    // No timer is left, which shows that the retrying has really ended.
    EXPECT_EQ(loop.pendingTimers(), 0u);
    a.router.send(ping(2));
    loop.advance(1.0);
    EXPECT_TRUE(log.has("mail to other processes is dropped")) << log.all();
    EXPECT_EQ(a.pings.size(), 2u);  // local delivery is not affected
}

TEST_F(MessagingMailSocket, LinkReconnectsAfterTheBrokerCameBack) {
    startBroker();
    MailOffice officeA(linked()), officeB(linked());
    Root a(loop, officeA, "CONTROL");
    Root b(loop, officeB, "AUXILIARY");
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected() && officeB.brokerConnected(); }));

    // Destroying the broker closes the connections and frees the path, which the next one needs.
    broker.reset();
    ASSERT_TRUE(runUntil([&] { return !officeA.brokerConnected() && !officeB.brokerConnected(); }));
    startBroker();
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected() && officeB.brokerConnected(); }));
    a.router.send(ping(3));
    ASSERT_TRUE(runUntil([&] { return !b.pings.empty(); }));
    EXPECT_EQ(b.pings[0].seq, 3);
}

TEST_F(MessagingMailSocket, FramesOfAProcessThatCannotBeWrittenToAnyMoreAreStillForwarded) {
    startBroker();
    MailOffice officeB(linked());
    Root b(loop, officeB, "AUXILIARY");
    ASSERT_TRUE(runUntil([&] { return officeB.brokerConnected(); }));
    // A process on its way out: it reads nothing any more, so the broker's next write to it
    // fails, while its last state is still on its way to the broker.
    RawPeer leaving(dir.socket());
    ASSERT_TRUE(leaving.connected);
    ASSERT_EQ(::shutdown(leaving.fd, SHUT_RD), 0);
    b.router.send(ping(1, "to the leaving process"));
    ASSERT_TRUE(runUntil([&] { return log.has("Mail broker: writing to", "failed"); })) << log.all();

    leaving.sendFrame(R"({"type": "PingMsg", "fields": {"seq": 2, "text": "last state"}, "from": "CONTROL"})");
    ::shutdown(leaving.fd, SHUT_WR);
    // (Its own mail reached its own handler at once.)
    ASSERT_TRUE(runUntil([&] { return b.pings.size() == 2; })) << log.all();
    // Index 1, because b's own ping from above came first.
    EXPECT_EQ(b.pings[1].text, "last state");
    // The peer never announced itself; the broker can know its name only from the "from" entry of
    // the frame.
    ASSERT_TRUE(runUntil([&] { return log.has("Mail broker: connection", "(CONTROL) closed"); })) << log.all();
    // Nothing more is sent to it; the others' mail still goes round.
    b.router.send(ping(3));
    loop.advance(0.1);
    EXPECT_EQ(log.count("Mail broker: writing to"), 1u) << log.all();
}

TEST_F(MessagingMailSocket, BrokerKeepsEarlyMailForProcessesStillStarting) {
    startBroker({.expectedProcesses = 2});
    MailOffice officeA(linked());
    Root a(loop, officeA, "CONTROL");
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected(); }));
    a.router.send(ping(1, "before B"));
    // Time for the frame to reach the broker, so that it is the broker, not A, that holds the mail
    // when B appears.
    loop.advance(0.5);

    MailOffice officeB(linked());
    Root b(loop, officeB, "AUXILIARY");
    ASSERT_TRUE(runUntil([&] { return b.pings.size() == 1; }));
    EXPECT_EQ(b.pings[0].text, "before B");

    // Both are up: from now on mail goes straight through and nothing is kept.
    a.router.send(ping(2));
    ASSERT_TRUE(runUntil([&] { return b.pings.size() == 2; }));
    // A third process when two were expected: it connects normally but must not be given earlier
    // mail.
    MailOffice officeC(linked());
    Root c(loop, officeC, "LATE");
    ASSERT_TRUE(runUntil([&] { return officeC.brokerConnected(); }));
    loop.advance(0.5);
    EXPECT_TRUE(c.pings.empty());
}

TEST_F(MessagingMailSocket, BrokerPublishesMailOfItsOwnToEveryProcessAlsoThoseStillStarting) {
    startBroker({.expectedProcesses = 2});
    MailOffice officeA(linked());
    Root a(loop, officeA, "CONTROL");
    ASSERT_TRUE(runUntil([&] { return officeA.brokerConnected(); }));
    const PingMsg own = ping(9, "from the launcher");
    // The record is passed as a type description and an untyped pointer, so the two have to match.
    broker->publish(framework::recordType<PingMsg>(), &own, "LAUNCHER");
    ASSERT_TRUE(runUntil([&] { return a.pings.size() == 1; }));
    EXPECT_EQ(a.pings[0].text, "from the launcher");

    MailOffice officeB(linked());
    Root b(loop, officeB, "AUXILIARY");
    ASSERT_TRUE(runUntil([&] { return b.pings.size() == 1; }));
    EXPECT_EQ(b.pings[0].seq, 9);
    // Waits to see that handing the kept mail to B does not deliver it to A a second time.
    loop.advance(0.5);
    EXPECT_EQ(a.pings.size(), 1u);
}

TEST(MessagingMailBroker, RefusesATakenPathAndReplacesAStaleSocket) {
    TempDir dir;
    {
        MailBroker first(dir.socket());
        // Neither broker has been started: the constructor alone claims the path.
        EXPECT_THROW(MailBroker second(dir.socket()), std::runtime_error);
    }
    // A socket file whose broker is gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dir.socket().c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the socket file and closing the descriptor does not remove it, which leaves
    // just the leftover a dead broker would.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    EXPECT_NO_THROW(MailBroker again(dir.socket()));
    // 200 characters do not fit into sun_path, so the constructor must throw rather than use a
    // shortened path.
    EXPECT_THROW(MailBroker tooLong(std::string(200, 'x')), std::runtime_error);
}
