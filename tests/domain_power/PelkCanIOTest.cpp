// The IO board view: signal maps, splitting among units, and the protocol against the
// simulated board.

#include "domain/power/PelkPowerUnitIoSplitter.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"

#include <gtest/gtest.h>

namespace {

// With two slots the map holds 6 entries, and an entry's index is not its bit: ENABLE_2 is entry 4
// but output bit 3.
TEST(PelkCanIO, SignalMap) {
    const auto map = domain::buildPelkCanIOSignalMap(3, 2);
    ASSERT_EQ(map.size(), 6u);
    EXPECT_EQ(map[0].name, "AC_RELAY_1");
    EXPECT_EQ(map[4].name, "ENABLE_2");
    EXPECT_EQ(map[4].bit, 3u);
    EXPECT_EQ(map[5].direction, domain::PelkCanIOSignal::Direction::Input);
    // One argument at a time is out of range: 64 as board id with the default slot count, then 9
    // slots on the accepted id 1.
    EXPECT_THROW(domain::buildPelkCanIOSignalMap(64), std::invalid_argument);
    EXPECT_THROW(domain::buildPelkCanIOSignalMap(1, 9), std::invalid_argument);
}

class PelkCanIOBench : public ::testing::Test {
protected:
    // The members build on each other in this order: the bus needs the loop, the channel the bus,
    // and the board and io need what stands above them. Reordering them would pass references to
    // objects not yet constructed. Time is virtual, so it moves only when a test advances the
    // loop.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> can = bus.openChannel();
    sim::SimPelkCanIOBoard board{loop, bus, 2};
    domain::PelkCanIO io{*can, 2, domain::buildPelkCanIOSignalMap(2, 2)};
};

TEST_F(PelkCanIOBench, EachUnitSwitchesItsOwnSlot) {
    // PowerUnitB is listed first yet gets slot 2, so the position in the list does not decide the
    // slot.
    domain::PelkPowerUnitIoSplitter splitter(io, {"PowerUnitB", "PowerUnitA"});
    const auto a = splitter.getPelkPowerUnit("PowerUnitA");
    const auto b2 = splitter.getPelkPowerUnit("PowerUnitB");
    EXPECT_EQ(a->slot(), 1);
    EXPECT_EQ(b2->slot(), 2);
    EXPECT_THROW(splitter.getPelkPowerUnit("PowerUnitC"), std::out_of_range);
    b2->setAcRelay(true);
    b2->setEnable(true);
    // The command and the board's feedback travel as the loop runs, so nothing can be checked
    // before time is advanced.
    loop.advance(0.5);
    EXPECT_FALSE(board.relayClosed(1));
    EXPECT_TRUE(board.relayClosed(2));
    EXPECT_TRUE(board.enabled(2));
    EXPECT_TRUE(b2->acRelayClosed());
    EXPECT_FALSE(a->acRelayClosed());
    EXPECT_TRUE(io.boardPresent());
    b2->setAcRelay(false);
    loop.advance(0.5);
    EXPECT_FALSE(b2->acRelayClosed());
}

TEST_F(PelkCanIOBench, ASilentBoardReadsAsOpen) {
    // The splitter is a temporary that is gone after this statement; the unit has to work without
    // it, while io lives on in the fixture.
    const auto unit = domain::PelkPowerUnitIoSplitter(io, {"PowerUnit1"}).getPelkPowerUnit("PowerUnit1");
    unit->setAcRelay(true);
    loop.advance(0.5);
    // Closed first, so that the open reading below can only come from the silence. The command
    // itself stays on.
    ASSERT_TRUE(unit->acRelayClosed());
    board.setSilent(true);
    loop.advance(1.5);
    EXPECT_FALSE(io.boardPresent());
    EXPECT_FALSE(unit->acRelayClosed());
}

// A plug's IO board may be the controller of power units too (an old layout's "BaseCanIdAT"
// names it): the units get their slots on it, and the plug's own outputs (RCD reset, auxiliary)
// never switch a unit's relay or enable.
TEST_F(PelkCanIOBench, APlugsBoardAlsoServesThePowerUnitsWiredToIt) {
    sim::SimPelkCanIOBoard plugBoard{loop, bus, 0x10};
    domain::PelkCanIO plugIo{*can, 0x10, domain::buildPelkPlugIOSignalMap(0x10)};
    std::vector<std::uint16_t> sent;
    bus.addMonitor([&](const hal::CANFrameData& frame, double) {
        // Only two-byte output frames of board 0x10 are kept, low byte first: bytes 01 02 give
        // 0x0201.
        if (frame.canId == domain::PelkCanIO::OUTPUT_BASE_ID + 0x10 && frame.data.size() == 2)
            sent.push_back(static_cast<std::uint16_t>(frame.data[0] | (frame.data[1] << 8)));
    });
    const auto unit = domain::PelkPowerUnitIoSplitter(plugIo, {"PowerUnit0"}).getPelkPowerUnit("PowerUnit0");
    unit->setAcRelay(true);
    loop.advance(0.5);
    EXPECT_TRUE(plugBoard.relayClosed(1));
    EXPECT_TRUE(unit->acRelayClosed());
    EXPECT_FALSE(plugBoard.enabled(1));
    // Drops the frames of the relay command, leaving those sent while the plug outputs change.
    sent.clear();
    ASSERT_TRUE(plugIo.resetRCD());
    plugIo.setAuxOutput(true);
    plugIo.setOutput("OUTPUT_2", true);
    loop.advance(0.5);
    // With no frames the loop below would pass without checking anything.
    ASSERT_FALSE(sent.empty());
    // The low byte must hold slot 1's relay bit and nothing else; the plug outputs may change the
    // high byte.
    for (const auto word : sent) EXPECT_EQ(word & 0x00FF, 0x0001) << "unit bits of frame " << word;
    EXPECT_FALSE(plugBoard.enabled(1));
    EXPECT_TRUE(plugBoard.relayClosed(1));
    // The relay feedback is no plug input.
    EXPECT_FALSE(plugIo.input("INPUT_1"));
}

TEST_F(PelkCanIOBench, RefusesWhatTheBoardCannotServe) {
    // Three names for the two slots of io.
    EXPECT_THROW(domain::PelkPowerUnitIoSplitter(io, {"A", "B", "C"}), std::invalid_argument);
    EXPECT_THROW(io.setOutput("NOPE", true), std::out_of_range);
    EXPECT_THROW(io.input("AC_RELAY_1"), std::out_of_range);  // an output, not an input
    // The empty map keeps the map builder out of it, so the constructor itself must refuse id 70.
    EXPECT_THROW(domain::PelkCanIO(*can, 70, {}), std::invalid_argument);
}

}  // namespace
