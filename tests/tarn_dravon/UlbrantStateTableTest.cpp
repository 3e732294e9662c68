// Who may reserve, occupy, re-assign and free a node, and how freeing and occupying a power unit
// prune the route tables, as tables.

#include "tarn/dravon/Ulbrant.hpp"

#include "tarn_dravon/HubLogCapture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using tarn::ServiceState;
using tarn::Ulbrant;
using Opt = std::optional<std::string>;

constexpr const char* PU0 = "1234-PS0-PowerUnit0";
constexpr const char* PU1 = "1234-PS0-PowerUnit1";
constexpr const char* OUT0 = "1234-SC0-DCOut0";
constexpr const char* OUT1 = "1234-SC0-DCOut1";
constexpr const char* PLUG0 = "1234-Plug0";
constexpr const char* PLUG4 = "1234-Plug4";
constexpr const char* PLUG3 = "1234-Plug3";

std::unique_ptr<Ulbrant> aioGraph() {
    auto graph = std::make_unique<Ulbrant>(
        std::vector<tarn::StaticConnectionData>{{.consumerIds = {PLUG0, PLUG4},
                                                 .consumerDcOutId = std::nullopt,
                                                 .matrixId = OUT0,
                                                 .powerUnitId = PU0},
                                                {.consumerIds = {PLUG3, "1234-Plug1"},
                                                 .consumerDcOutId = std::nullopt,
                                                 .matrixId = OUT1,
                                                 .powerUnitId = PU1}},
        "kav410&charge");
    graph->addRelayConnection(OUT0, {OUT1});
    graph->addRelayConnection(OUT1, {OUT0});
    for (const auto& id : graph->getAllServices())
        graph->changeServiceState(id, ServiceState::READY);
    return graph;
}

enum class Op { Reserve, Occupy, Reassign, Free };

struct AvailabilityRow {
    const char* name;
    Opt holder;    // before
    Opt occupier;  // before (needs a holder; set through a reservation of its own)
    Op op;
    const char* consumer;
    bool result;
    Opt holderAfter;
    Opt occupierAfter;
};

TEST(TarnUlbrantStates, AvailabilityRules) {
    const std::vector<AvailabilityRow> rows = {
        {"reserve a free node", {}, {}, Op::Reserve, "C", true, "C", {}},
        {"reserve a node another holds", "A", {}, Op::Reserve, "C", true, "C", {}},
        {"reserve a node another uses", "A", "A", Op::Reserve, "C", true, "C", "A"},
        {"reserve again for the holder", "C", {}, Op::Reserve, "C", true, "C", {}},
        {"occupy as holder", "C", {}, Op::Occupy, "C", true, "C", "C"},
        {"occupy as holder while another uses it", "C", "A", Op::Occupy, "C", true, "C", "C"},
        {"occupy without the reservation", "A", {}, Op::Occupy, "C", false, "A", {}},
        {"occupy a free node", {}, {}, Op::Occupy, "C", false, {}, {}},
        {"re-assign to the holder", "C", "A", Op::Reassign, "C", true, "C", {}},
        {"re-assign to another", "A", "A", Op::Reassign, "C", false, "A", "A"},
        {"free a used node", "C", "A", Op::Free, "", true, {}, {}},
        {"free a free node", {}, {}, Op::Free, "", true, {}, {}},
    };
    for (const char* node : {OUT0, PU0}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(node) + ": " + row.name);
            auto graph = aioGraph();
            if (row.occupier) {
                graph->setReserved(node, *row.occupier);
                graph->setOccupied(node, *row.occupier);
            }
            if (row.holder) graph->setReserved(node, *row.holder);
            bool result = false;
            switch (row.op) {
                case Op::Reserve:
                    result = graph->setReserved(node, row.consumer);
                    break;
                case Op::Occupy:
                    result = graph->setOccupied(node, row.consumer);
                    break;
                case Op::Reassign:
                    result = graph->reassignService(node, row.consumer);
                    break;
                case Op::Free:
                    result = graph->setAvailable(node);
                    break;
            }
            EXPECT_EQ(result, row.result);
            EXPECT_EQ(graph->getReservationHolder(node), row.holderAfter);
            EXPECT_EQ(graph->getOccupier(node), row.occupierAfter);
            // Availability never touches the service state.
            EXPECT_EQ(graph->getStateOfNode(node), ServiceState::READY);
        }
    }
}

// Starting point: Plug0 used PU1 through the relays; Plug3 took PU1 over as its primary unit, so
// Plug0's route stands in the routes to clear and Plug3's is active; PU1 is still used by Plug0.
std::unique_ptr<Ulbrant> cutGraph() {
    auto graph = aioGraph();
    graph->setReserved(PU0, "1234-Plug9");
    graph->changeServiceState(PU0, ServiceState::UNAVAILABLE);
    graph->getRouteToPowerUnit(PLUG0);
    graph->getRouteToPowerUnit(PLUG3);
    return graph;
}

struct PruningRow {
    const char* name;
    std::function<void(Ulbrant&)> action;
    bool plug0ToClear;
    bool plug3Active;
    bool primaryAssigned;
    const char* logPart;
};

TEST(TarnUlbrantStates, PruningOfTheRouteTables) {
    const std::vector<PruningRow> rows = {
        {"starting point", [](Ulbrant&) {}, true, true, true, nullptr},
        {"the new holder occupies the unit", [](Ulbrant& g) { g.setOccupied(PU1, PLUG3); }, false,
         true, true, "Deleted route from 1234-PS0-PowerUnit1 to 1234-Plug0"},
        {"the unit is freed while the old user holds it", [](Ulbrant& g) { g.setAvailable(PU1); },
         false, true, false, "Cleared route to clear for 1234-Plug0: 1234-PS0-PowerUnit1"},
        {"the unit is freed after the new holder took it",
         [](Ulbrant& g) {
             g.setOccupied(PU1, PLUG3);
             g.setAvailable(PU1);
         },
         false, false, false, "Cleared active route to clear for 1234-Plug3: 1234-PS0-PowerUnit1"},
        {"a switch output is freed", [](Ulbrant& g) { g.setAvailable(OUT1); }, true, true, true,
         nullptr},
        {"a consumer node is freed", [](Ulbrant& g) { g.setAvailable(PLUG3); }, true, true, true,
         nullptr},
        {"the unit changes state",
         [](Ulbrant& g) { g.changeServiceState(PU1, ServiceState::FAULT); }, true, true, true,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto graph = cutGraph();
        tarn::test::HubLogCapture log;
        row.action(*graph);
        EXPECT_EQ(graph->routesToClear().contains({PLUG0, PU1}), row.plug0ToClear);
        EXPECT_EQ(graph->activeRoutes().contains({PLUG3, PU1}), row.plug3Active);
        EXPECT_EQ(graph->assignedPrimaryUnits().contains(PU1), row.primaryAssigned);
        EXPECT_EQ(graph->isServiceAvailable(PU1, PLUG0), false);
        if (row.logPart) {
            EXPECT_EQ(log.containing(row.logPart).size(), 1u);
        }
    }
}

}  // namespace
