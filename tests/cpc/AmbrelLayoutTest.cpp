/*
 * Checks how the controller sorts displays, terminals and plugs onto the front and back of the
 * charger, and the lookups that rest on that layout. Each test adds displays and terminals, fills
 * the plug map through withPlugs() and then calls _setupChargerLayout() itself. That call logs a
 * table and fills the per-side and per-plug maps which the lookups read. Whether there is a back
 * side depends on the user interface mode, while the plug's side comes from its button position.
 * The last test needs just the plug map and skips the setup.
 */
#include "CpcHarness.hpp"

#include "framework/util/FeatureFlags.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::PlugValues;

struct AmbrelLayout : ::testing::Test {
    CpcHarness h;

    // The controller with the given plugs in its plug map (no plug values exchanged).
    void withPlugs(std::vector<std::pair<std::string, int>> plugsAndPositions) {
        // The controller has to exist first, because its plug map is filled directly below.
        // Displays and terminals must therefore be added before this helper is called.
        h.build();
        for (const auto& [name, position] : plugsAndPositions) {
            h.set("Dispenser/UI/Plugs/" + name + "/ButtonPos", position);
            auto pv = std::make_shared<PlugValues>();
            // The size is read before the insertion, so connectors are numbered from 1 in list
            // order: the first plug gets 0 + 1 = 1, the second 1 + 1 = 2.
            pv->connectorId = static_cast<int>(h.cpc->plugs.size()) + 1;
            h.cpc->plugs.insert_or_assign(name, pv);
        }
    }
    // Returns the first logged entry with the layout's title, or an empty string if no table was
    // logged, which one test uses to show that the setup stopped early.
    std::string loggedTable() const {
        for (const auto& line : h.logs.lines())
            if (line.find("Detected Charger Layout") != std::string::npos) return line;
        return {};
    }
    std::vector<std::string> terminalNames(const cpc::TerminalList& list) const {
        std::vector<std::string> names;
        for (const auto& t : list) names.push_back(t->toString());
        return names;
    }
};

TEST_F(AmbrelLayout, OneSidedChargerTable) {
    auto front = h.addDisplay("HMI-Front");
    h.addTerminal(0, "RFID-Front");
    // Position 3 still belongs to the front; in the tests below position 4 is the first one used
    // for the back.
    withPlugs({{"Plug0", 0}, {"Plug1", 3}});
    h.cpc->_setupChargerLayout();
    // Each cell is 40 characters wide with the name centred, and an odd space goes to the right:
    // HMI-Front has 9 characters, so 15 spaces stand before it and 16 after.
    EXPECT_EQ(loggedTable(),
              "Detected Charger Layout\n"
              "|                 FRONT                  |\n"
              "|               RFID-Front               |\n"
              "|               HMI-Front                |\n"
              "|                 Plug0                  |\n"
              "|                 Plug1                  |\n");
    EXPECT_EQ(h.cpc->_layoutPerSide.size(), 1u);
    // There is no back side here, so terminal side 1 and a missing side both lead to the front
    // display.
    EXPECT_EQ(h.cpc->_getHmiByTerminal(1), front);
    EXPECT_EQ(h.cpc->_getHmiByTerminal(std::nullopt), front);
    EXPECT_EQ(h.cpc->_getHmiByPlug("Plug1"), front);
}

TEST_F(AmbrelLayout, TwoSidedChargerTable) {
    h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
    h.addDisplay("HMI-Front");
    auto back = h.addDisplay("HMI-Back");
    h.addTerminal(0, "RFID-Front");
    h.addTerminal(1, "RFID-Back");
    withPlugs({{"Plug0", 0}, {"Plug1", 4}});
    h.cpc->_setupChargerLayout();
    EXPECT_EQ(
        loggedTable(),
        "                    Detected Charger Layout                     \n"
        "|                 FRONT                  ||                  BACK                  |\n"
        "|               RFID-Front               ||               RFID-Back                |\n"
        "|               HMI-Front                ||                HMI-Back                |\n"
        "|                 Plug0                  ||                 Plug1                  |\n");
    EXPECT_EQ(h.cpc->_getHmiByPlug("Plug1"), back);
    EXPECT_EQ(h.cpc->_getHmiByTerminal(1), back);
    EXPECT_EQ(terminalNames(h.cpc->_getTerminalsByPlug("Plug1")),
              (std::vector<std::string>{"RFID-Back"}));
    EXPECT_EQ(h.cpc->_layoutPerSide.at(cpc::Ambrel::BACK).PLUGS,
              (std::vector<std::string>{"Plug1"}));
}

// With two sides but a single display, the sides also share one terminal list, so a plug on either
// side can use all four terminals.
TEST_F(AmbrelLayout, OneDisplayServesBothSidesWithSharedTerminals) {
    h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
    auto front = h.addDisplay("HMI-Front");
    h.addTerminal(0, "T-F");
    h.addTerminal(1, "T-B1");
    h.addTerminal(1, "T-B2");
    h.addTerminal(1, "T-B3");
    withPlugs({{"Plug0", 0}, {"Plug1", 4}});
    h.cpc->_setupChargerLayout();
    EXPECT_EQ(h.cpc->_getHmiByPlug("Plug1"), front);
    EXPECT_EQ(h.cpc->_getHmiByTerminal(1), front);
    // The addresses are compared, not the contents: both plugs must refer to the same list object,
    // not to equal copies.
    EXPECT_EQ(&h.cpc->_getTerminalsByPlug("Plug0"), &h.cpc->_getTerminalsByPlug("Plug1"));
    EXPECT_EQ(terminalNames(h.cpc->_getTerminalsByPlug("Plug1")),
              (std::vector<std::string>{"T-F", "T-B1", "T-B2", "T-B3"}));
    // Four terminal rows, each with the same terminal in both columns.
    const auto table = loggedTable();
    EXPECT_NE(table.find("|                  T-B3                  ||                  T-B3        "
                         "          |\n"),
              std::string::npos);
}

TEST_F(AmbrelLayout, TwoDisplaysKeepTerminalsPerSideUnlessInTheContainer) {
    h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
    h.addDisplay("HMI-Front");
    auto back = h.addDisplay("HMI-Back");
    h.addTerminal(0, "T-F");
    h.addTerminal(1, "T-B1");
    h.addTerminal(1, "T-B2");
    h.addTerminal(1, "T-B3");
    {
        // The override ends with this block, so the build and the layout setup both have to run
        // inside it. The checks after the block read the stored layout.
        framework::FeatureFlags::ScopedOverride docker("DOCKER", true);
        withPlugs({{"Plug0", 0}, {"Plug1", 4}});
        h.cpc->_setupChargerLayout();
    }
    EXPECT_EQ(h.cpc->_getHmiByPlug("Plug1"), back);
    // Each plug sees all four terminals although there are two displays; the next test has the
    // same displays and terminals without the override and keeps them apart.
    EXPECT_EQ(h.cpc->_getTerminalsByPlug("Plug1").size(), 4u);
}

TEST_F(AmbrelLayout, ThreeBackTerminalsLengthenTheRowsWithEmptyFrontCells) {
    h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
    h.addDisplay("HMI-Front");
    h.addDisplay("HMI-Back");
    h.addTerminal(0, "T-F");
    h.addTerminal(1, "T-B1");
    h.addTerminal(1, "T-B2");
    h.addTerminal(1, "T-B3");
    withPlugs({{"Plug0", 0}});
    h.cpc->_setupChargerLayout();
    const auto table = loggedTable();
    // The back has three terminals and the front one, so the table needs three terminal rows, and
    // in the third the front cell is blank.
    EXPECT_NE(table.find("|                                        ||                  T-B3        "
                         "          |\n"),
              std::string::npos);
    EXPECT_EQ(terminalNames(h.cpc->_getTerminalsByPlug("Plug0")),
              (std::vector<std::string>{"T-F"}));
}

// Two displays alone do not make a two-sided charger: without the DoubleUserInterface mode no back
// side is created.
TEST_F(AmbrelLayout, TwoDisplaysWithoutBackSide) {
    h.addDisplay("HMI-Front");
    h.addDisplay("HMI-Back");
    h.addTerminal(0, "T-F");
    h.addTerminal(1, "T-B1");
    h.addTerminal(1, "T-B2");
    withPlugs({{"Plug0", 0}, {"Plug1", 4}});
    h.cpc->_setupChargerLayout();
    EXPECT_FALSE(h.cpc->_layoutPerSide.contains(cpc::Ambrel::BACK));
    // The back terminals still lengthen the one-column table.
    const auto table = loggedTable();
    // There are two back terminals against one at the front, so the second terminal row is blank
    // in the single column.
    EXPECT_NE(table.find("|                                        |\n"), std::string::npos);
    // A plug placed on the missing back side has no display and no terminals.
    EXPECT_EQ(h.cpc->_layoutSidePerPlug.at("Plug1"), cpc::Ambrel::BACK);
    // The plug is known, but its side has no layout entry. The lookup throws the same exception as
    // for the unknown Plug9, so callers cannot tell the two cases apart by type.
    EXPECT_THROW(h.cpc->_getHmiByPlug("Plug1"), std::out_of_range);
    EXPECT_THROW(h.cpc->_getTerminalsByPlug("Plug1"), std::out_of_range);
    EXPECT_THROW(h.cpc->_getHmiByPlug("Plug9"), std::out_of_range);
}

TEST_F(AmbrelLayout, AButtonPositionThatIsNoNumberStopsTheSetup) {
    withPlugs({{"Plug0", 0}});
    // This has to come after withPlugs(), which writes a valid position of its own and would
    // overwrite the text.
    h.set("Dispenser/UI/Plugs/Plug0/ButtonPos", "front");
    EXPECT_THROW(h.cpc->_setupChargerLayout(), std::invalid_argument);
    EXPECT_TRUE(loggedTable().empty());
    // The exception comes before anything is stored or logged, so no partial layout remains.
    EXPECT_TRUE(h.cpc->_layoutPerSide.empty());
}

TEST_F(AmbrelLayout, PlugLookupsByConnectorAndState) {
    withPlugs({{"Plug0", 0}, {"Plug1", 1}, {"Plug2", 2}});
    // Plug2 had connector 3 and now shares connector 1 with Plug0. The lookup returns Plug0, the
    // first match, while connector 9 gives no value instead of an exception.
    h.cpc->plugs.at("Plug2")->connectorId = 1;
    h.cpc->plugs.at("Plug0")->ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
    h.cpc->plugs.at("Plug2")->ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
    EXPECT_EQ(h.cpc->_getPlugFromConnectorId(1), "Plug0");
    EXPECT_EQ(h.cpc->_getPlugFromConnectorId(2), "Plug1");
    EXPECT_EQ(h.cpc->_getPlugFromConnectorId(9), std::nullopt);
    // The state lookup returns every match in plug order, and an empty list if no plug is in the
    // state.
    EXPECT_EQ(h.cpc->_getPlugsByState({PlugValues::S_CONTRACT_AUTH}),
              (std::vector<std::string>{"Plug0", "Plug2"}));
    EXPECT_TRUE(h.cpc->_getPlugsByState({PlugValues::S_ERROR}).empty());
}

}  // namespace
