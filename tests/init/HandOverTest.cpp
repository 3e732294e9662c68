// The system description record's round trip through the hand-over document.

#include "init/BelcoveHandOver.hpp"
#include "init/MC24AA02E48.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace init;
using namespace domain;

// Sends a system description record through handOverDocument and belcoveFromHandOver and checks
// that the rebuilt record equals the original. Each case prepares a record, turns it into JSON
// text, parses that text, rebuilds a record and compares the two field by field. The sockets are
// real, and both records live in this one process, so they name the same descriptors until the
// original lets go of them. Two further tests count the descriptors that a record names and feed
// in damaged documents, which have to end in an exception.
SocketHandlePtr newSocket() { return std::make_shared<SocketHandle>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

// The tcp flag matters only when sockets is true: plug("Plug0", true, false) opens three sockets
// and leaves tcpSocket null, while plug("Plug0", false) leaves all four null. Plugs made here
// share CAN id, interface and MAC address, so the name is what tells two of them apart.
PelkPlugDataPtr plug(std::string name, bool sockets, bool tcp = true) {
    auto p = std::make_shared<PelkPlugData>();
    p->name = std::move(name);
    p->plugType = "CCS";
    p->canId = 0x10;
    p->qcaInterface = "qca0";
    p->qcaMacAddress = "02:00:00:00:10:00";
    if (sockets) {
        p->hpgpSocket = newSocket();
        p->udpSocket = newSocket();
        if (tcp) p->tcpSocket = newSocket();
        p->tlsSocket = newSocket();
    }
    return p;
}

// Leaves basePlug and initializedPlugs alone, because the cases set those themselves. The other
// fields get recognisable values, so that one lost on the way shows up as a difference.
Belcove fullRecord() {
    Belcove info{MainBoardType::CONTROLLER, 3};
    info.loggerEntries = {"Found Plugs: ['Plug0']", "Ethernet MAC Address: 02:00:00:00:00:01"};
    info.warningLoggerEntries = {"I2C reset failed"};
    // 996.5 has an exact binary form, so the exact comparison of cpuClockMHz after the trip
    // through text does not hang on rounding.
    info.somInfo = SystemOnModuleInfo{.cpuCores = 2, .cpuClockMHz = 996.5, .architecture = "armv7l",
                                      .cpuModelName = "ARMv7 Processor rev 10 (v7l)", .ramSizeKb = 1017412};
    info.eth0MacAddress = "02:00:00:00:00:01";
    info.pelkiFirmwareVersions = {{"0x10", "2.4.1"}, {"0x11", "2.4.0"}};
    info.potentialI2cDevices = {MC24AA02E48::kind()};
    info.foundI2cDevices = {{.address = "0x50", .type = "MC24AA02E48", .isWorking = true},
                            {.address = "unknown", .type = "Moxtern", .isWorking = true}};
    info.initializedQcaDevices = {{.plug = "Plug0", .address = "02:00:00:00:10:00", .interface = "qca0"}};
    info.foundEnergyMeters = {"/dev/ttymxc2"};
    info.cableDetectionValue = 1023;
    return info;
}

int fdOf(const SocketHandlePtr& s) { return s ? s->fd() : -1; }

// The order of the arguments counts: a is the original and b the rebuilt plug. With withSockets
// false, the sockets of a are ignored and those of b have to be absent.
void expectPlugsEqual(const PelkPlugDataPtr& a, const PelkPlugDataPtr& b, bool withSockets) {
    // Both null or both set: this is what makes it valid to dereference b once a is known to be
    // set.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->plugType, b->plugType);
    EXPECT_EQ(a->canId, b->canId);
    EXPECT_EQ(a->qcaInterface, b->qcaInterface);
    EXPECT_EQ(a->qcaMacAddress, b->qcaMacAddress);
    EXPECT_EQ(a->isDummy, b->isDummy);
    for (auto [x, y] : {std::pair{a->hpgpSocket, b->hpgpSocket}, {a->udpSocket, b->udpSocket},
                        {a->tcpSocket, b->tcpSocket}, {a->tlsSocket, b->tlsSocket}}) {
        // Descriptor numbers can be compared directly within one process. If the original holds 7,
        // the rebuilt plug must hold 7 too; with sockets withheld it must give -1, which is what
        // fdOf returns for a null handle.
        EXPECT_EQ(withSockets ? fdOf(x) : -1, fdOf(y));
    }
}

// Hands the sockets' ownership to the rebuilt record.
void releaseSockets(Belcove& info) {
    auto release = [](const PelkPlugDataPtr& p) {
        if (!p) return;
        for (auto* s : {&p->hpgpSocket, &p->udpSocket, &p->tcpSocket, &p->tlsSocket}) {
            if (*s) (*s)->release();
        }
    };
    release(info.basePlug);
    // A base plug that is also in this list is visited twice, and release() then runs twice on its
    // handles, since the pointers themselves stay set.
    for (auto& p : info.initializedPlugs) release(p);
}

struct Case {
    const char* name;
    std::function<void(Belcove&)> arrange;
    bool withSockets;
};

}  // namespace

TEST(BelcoveHandOver, EveryFieldSurvivesTheRoundTrip) {
    const std::vector<Case> cases = {
        {"defaults only", [](Belcove&) {}, true},
        {"plug without sockets", [](Belcove& i) { i.initializedPlugs = {plug("Plug0", false)}; }, true},
        {"plug with all four sockets", [](Belcove& i) { i.initializedPlugs = {plug("Plug0", true)}; }, true},
        {"plug without a TCP socket", [](Belcove& i) { i.initializedPlugs = {plug("Plug0", true, false)}; }, true},
        {"sockets withheld", [](Belcove& i) { i.initializedPlugs = {plug("Plug0", true), plug("Plug1", false)}; }, false},
        {"base plug of its own", [](Belcove& i) {
             i.basePlug = CCS3PlugData();
             i.initializedPlugs = {plug("Plug0", true)};
         }, true},
        {"base plug among the initialised plugs", [](Belcove& i) {
             // The base plug is the same pointer as the second list entry, not an equal copy; the
             // identity check in the loop depends on that.
             i.initializedPlugs = {plug("Plug0", false), plug("CCS3", true)};
             i.basePlug = i.initializedPlugs[1];
         }, true},
        {"dummy plug", [](Belcove& i) {
             i.initializedPlugs = {plug("Plug2", false)};
             i.initializedPlugs[0]->isDummy = true;
             i.initializedPlugs[0]->plugType = "DUMMY";
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name selects the starting record, so renaming "defaults only" would silently
        // turn it into a test of the full record. The std::string is needed because comparing the
        // bare pointers would not compare the text.
        Belcove original = std::string(c.name) == "defaults only" ? Belcove{MainBoardType::UNKNOWN, 0} : fullRecord();
        c.arrange(original);
        // Through text, as it travels.
        const auto document = nlohmann::ordered_json::parse(handOverDocument(original, c.withSockets).dump());
        const Belcove rebuilt = belcoveFromHandOver(document);

        EXPECT_EQ(rebuilt.mainBoardType, original.mainBoardType);
        EXPECT_EQ(rebuilt.boardRevision, original.boardRevision);
        EXPECT_EQ(rebuilt.loggerEntries, original.loggerEntries);
        EXPECT_EQ(rebuilt.warningLoggerEntries, original.warningLoggerEntries);
        // An ASSERT, since the comparisons below dereference rebuilt.somInfo whenever the original
        // has one.
        ASSERT_EQ(rebuilt.somInfo.has_value(), original.somInfo.has_value());
        if (original.somInfo) {
            EXPECT_EQ(rebuilt.somInfo->cpuCores, original.somInfo->cpuCores);
            EXPECT_EQ(rebuilt.somInfo->cpuClockMHz, original.somInfo->cpuClockMHz);
            EXPECT_EQ(rebuilt.somInfo->architecture, original.somInfo->architecture);
            EXPECT_EQ(rebuilt.somInfo->cpuModelName, original.somInfo->cpuModelName);
            EXPECT_EQ(rebuilt.somInfo->ramSizeKb, original.somInfo->ramSizeKb);
        }
        EXPECT_EQ(rebuilt.eth0MacAddress, original.eth0MacAddress);
        expectPlugsEqual(original.basePlug, rebuilt.basePlug, c.withSockets);
        // Equal sizes are required before the loop uses one index for both lists.
        ASSERT_EQ(rebuilt.initializedPlugs.size(), original.initializedPlugs.size());
        for (std::size_t i = 0; i < original.initializedPlugs.size(); ++i) {
            expectPlugsEqual(original.initializedPlugs[i], rebuilt.initializedPlugs[i], c.withSockets);
            // One record on both sides stays one record.
            EXPECT_EQ(original.initializedPlugs[i] == original.basePlug, rebuilt.initializedPlugs[i] == rebuilt.basePlug);
        }
        EXPECT_EQ(rebuilt.pelkiFirmwareVersions, original.pelkiFirmwareVersions);
        EXPECT_EQ(rebuilt.potentialI2cDevices, original.potentialI2cDevices);
        EXPECT_EQ(rebuilt.foundI2cDevices, original.foundI2cDevices);
        EXPECT_EQ(rebuilt.initializedQcaDevices, original.initializedQcaDevices);
        EXPECT_EQ(rebuilt.foundEnergyMeters, original.foundEnergyMeters);
        EXPECT_EQ(rebuilt.cableDetectionValue, original.cableDetectionValue);
        // The adopted sockets reach no further program.
        for (int fd : socketDescriptors(rebuilt)) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        // The rebuilt record owns them now, as a process that took them over would.
        if (c.withSockets) releaseSockets(original);
    }
}

TEST(BelcoveHandOver, NamesEachDescriptorOnceForTheTakingProcess) {
    Belcove info{MainBoardType::CONTROLLER, 1};
    info.initializedPlugs = {plug("Plug0", true), plug("Plug1", true, false)};
    info.basePlug = info.initializedPlugs[0];
    // Four sockets of Plug0 plus three of Plug1 make 7. The base plug is Plug0 again, and counting
    // it separately would give 11.
    EXPECT_EQ(socketDescriptors(info).size(), 7u);
}

TEST(BelcoveHandOver, RefusesDocumentsThatAreNoRecord) {
    // Each bad document starts from one that handOverDocument made and is damaged in one place, so
    // a missing exception points at that one check.
    auto good = handOverDocument(fullRecord(), false);
    std::vector<std::pair<const char*, nlohmann::ordered_json>> bad;
    bad.push_back({"not an object", nlohmann::ordered_json::array()});
    auto missing = good;
    missing.erase("foundEnergyMeters");
    bad.push_back({"missing field", missing});
    auto board = good;
    board["mainBoardType"] = "TOASTER";
    bad.push_back({"unknown board", board});
    auto kind = good;
    kind["potentialI2cDevices"] = {"XYZ123"};
    bad.push_back({"unknown I2C kind", kind});
    Belcove withPlug = fullRecord();
    // This plug has no sockets, so the 987 written below is the one descriptor that the document
    // names.
    withPlug.initializedPlugs = {plug("Plug0", false)};
    auto notInherited = handOverDocument(withPlug, true);
    notInherited["initializedPlugs"][0]["tcpSocket"] = 987;  // no such descriptor here
    bad.push_back({"descriptor not inherited", notInherited});
    for (const auto& [name, doc] : bad) {
        SCOPED_TRACE(name);
        // The exception type matters: the JSON library's own exceptions do not derive from
        // std::runtime_error, so one that escaped unconverted, for example over the missing field,
        // would fail here.
        EXPECT_THROW(belcoveFromHandOver(doc), std::runtime_error);
    }
}
