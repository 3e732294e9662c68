// Grid-code supervision: the choice of the variant and the polls that announce changes.

#include "tarn/dravon/DeviceType.hpp"
#include "tarn/velkar/GridCodeSupervision.hpp"

#include "NadrelTestSupport.hpp"
#include "framework/messaging/Router.hpp"

using namespace tarntest;
using tarn::GridCodeSupervision;
using domain::PowerUnitType;

namespace {

// Holds what the supervision is connected to: the relay it reads, the router it sends through and
// the lines it logs. The tests change the relay and the fakes and read the effect from the return
// value of poll(), the lines and the messages.
class GridCodeTest : public NadrelFixture {
protected:
    // Builds one unit per type on a fake and passes the supervision plain pointers to them, so the
    // units have to outlive it. Its callbacks capture the fixture, which has to outlive it as
    // well.
    GridCodeSupervision make(const GridCodeSupervision::Setup& setup,
                             std::vector<PowerUnitType> types) {
        std::vector<const tarn::Nadrel*> list;
        for (std::size_t i = 0; i < types.size(); ++i) {
            auto pu = std::make_shared<FakePowerUnit>("PowerUnit" + std::to_string(i));
            pu->powerUnitType = types[i];
            // Kept so that a test can raise warnings on the fakes after the units were built; the
            // list grows with each call.
            fakes.push_back(pu);
            list.push_back(&makeUnit(pu));
        }
        // The relay is passed as a function that reads the member at the time of the call, not as
        // a fixed pointer.
        return GridCodeSupervision(
            setup, list, [this] { return relay; }, &router,
            [this](framework::LogLevel level, std::string_view text) {
                lines.emplace_back(level, std::string(text));
            });
    }
    framework::Router router{loop};
    std::shared_ptr<tarn::SimGridProtectionRelay> relay =
        std::make_shared<tarn::SimGridProtectionRelay>();
    std::vector<std::shared_ptr<FakePowerUnit>> fakes;
    std::vector<std::pair<framework::LogLevel, std::string>> lines;
};

// The one combination that selects the relay. The cases that are refused by it change a single
// field, so each shows that this field alone decides.
const GridCodeSupervision::Setup RELAY_SETUP{.deviceType = std::string(tarn::DeviceType::FOLGATE),
                                             .firstUnitType = "INFY_BEG",
                                             .mainsDetectionByGridProtection = true,
                                             .firstUnitControllerCanId = tarn::PLUG_CAN_ID_CCS3};

TEST_F(GridCodeTest, TheVariantIsChosenOnlyForTheTwoConfigurations) {
    struct Case {
        const char* what;
        GridCodeSupervision::Setup setup;
        std::vector<PowerUnitType> units;
        std::string line;  // empty: no supervision
    };
    // Copies the relay setup before changing it, so the cases do not affect each other.
    auto with = [](auto change) {
        GridCodeSupervision::Setup s = RELAY_SETUP;
        change(s);
        return s;
    };
    GridCodeSupervision::Setup marrick;
    marrick.deviceType = std::string(tarn::DeviceType::MARRICK);
    // One KAV among the KAV_V2G units is enough to refuse the internal variant. Without units it
    // is still chosen, but then no unit can raise a warning.
    const std::vector<Case> cases{
        {"relay", RELAY_SETUP, {PowerUnitType::INFY_BEG}, "Use Tele RE-NA03-M64 device to monitor grid code"},
        {"no relay detection", with([](auto& s) { s.mainsDetectionByGridProtection = false; }),
         {PowerUnitType::INFY_BEG}, ""},
        {"other board", with([](auto& s) { s.firstUnitControllerCanId = 0x11; }), {PowerUnitType::INFY_BEG}, ""},
        {"other unit", with([](auto& s) { s.firstUnitType = "KAV"; }), {PowerUnitType::KAV}, ""},
        {"marrick", marrick, {PowerUnitType::KAV_V2G, PowerUnitType::KAV_V2G},
         "Use internal power converter logic to monitor grid codes"},
        {"marrick mixed", marrick, {PowerUnitType::KAV_V2G, PowerUnitType::KAV}, ""},
        {"marrick without units", marrick, {}, "Use internal power converter logic to monitor grid codes"},
        {"other device", with([](auto& s) { s.deviceType = "tw1cabinet&charge"; }), {PowerUnitType::INFY_BEG}, ""},
    };
    for (const auto& c : cases) {
        // The choice is logged while the supervision is built, so the lines of the case before
        // have to go first.
        lines.clear();
        // With the relay and the units all reporting trouble, a false from poll() shows that
        // nothing is supervised, not merely that nothing is wrong.
        relay->exception = true;
        for (auto& f : fakes) f->warnings = true;
        GridCodeSupervision supervision = make(c.setup, c.units);
        // Repeated because make() has just added the fakes of this case, which the loop above
        // could not reach.
        for (auto& f : fakes) f->warnings = true;
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            EXPECT_FALSE(supervision.relay()) << c.what;
            EXPECT_FALSE(supervision.poll()) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].second, c.line) << c.what;
            // The relay case is true through the relay's exception, the marrick case through the
            // warnings of its units. The marrick case without units is supervised and still gives
            // false.
            EXPECT_EQ(supervision.poll(), !c.units.empty()) << c.what;
        }
    }
}

TEST_F(GridCodeTest, EachChangeSendsOneMessageAndOneLine) {
    std::vector<tarn::GridCodeMsg> sent;
    router.registerHandler<tarn::GridCodeMsg>([&](const tarn::GridCodeMsg& m) { sent.push_back(m); });
    // Messages reach the handler only while this task runs the router's mail loop.
    auto mail = framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-test");
    GridCodeSupervision supervision = make(RELAY_SETUP, {PowerUnitType::INFY_BEG});
    lines.clear();
    // Starting from no error, the polls change at the first, third and fifth value: set, cleared,
    // set again. The repeated values announce nothing, which makes three messages and three lines,
    // while poll() returns the present state every time.
    for (bool exception : {true, true, false, false, true}) {
        relay->exception = exception;
        EXPECT_EQ(supervision.poll(), exception);
    }
    // Gives the mail loop time to deliver; poll() itself does not wait for the handler.
    loop.runReady();
    loop.advance(0.1);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].errorPresent);
    EXPECT_EQ(sent[0].info, "Grid codes exceeded");
    EXPECT_FALSE(sent[1].errorPresent);
    EXPECT_EQ(sent[1].info, "Exception has been reset.");
    EXPECT_TRUE(sent[2].errorPresent);
    // The loop runs once more after the cancel so that the task can end while the router and
    // `sent`, which the handler refers to, still exist.
    mail->cancel();
    loop.runReady();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(framework::LogLevel::Warning,
                                       std::string("Grid codes exceeded. Disable all power units")));
    EXPECT_EQ(lines[1], std::make_pair(framework::LogLevel::Info,
                                       std::string("Grid code warning has been cleared.")));
}

}  // namespace
