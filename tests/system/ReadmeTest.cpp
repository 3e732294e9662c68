// The README's commands as a developer types them: its session block runs line by line against a
// dev charger and the central-system stand-in with the dev options (data/dev/central-system.json),
// a malformed central-system address is refused by ./run itself, and the seed it shows for a
// second clone moves every port the tests move.

#include "system/CentralSystemTest.hpp"
#include "system/DevCharger.hpp"
#include "system/DevSeed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using system_tests::DevCharger;

namespace {

// The lines of the README's ```sh blocks, in order.
std::vector<std::string> readmeLines() {
    std::ifstream in(CHARGER_SOURCE_DIR "/README.md");
    std::vector<std::string> lines;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            inBlock = !inBlock && line == "```sh";
            continue;
        }
        if (inBlock) lines.push_back(line);
    }
    return lines;
}

// The words of a command line, without its comment.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

const std::string CTL = "build/release/apps/ctl/charger-ctl";

nlohmann::json standInOptions() {
    std::ifstream in(CHARGER_SOURCE_DIR "/data/dev/central-system.json");
    auto options = nlohmann::json::parse(in);
    options["port"] = 0;
    return options;
}

}  // namespace

TEST(Readme, TheSessionCommandsDriveTheDevChargerAtTheStandIn) {
    net::testing::NodePeer cs("ocpp/central_system.js", standInOptions());
    DevCharger charger("readme");
    charger.start({"--central-system", "ws://127.0.0.1:" + std::to_string(cs.port()) + "/ocpp"});
    const auto output = [&] { return cs.process().output() + "\n--- charger ---\n" + charger.console(); };
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(cs, charger, output));
    std::size_t run = 0;
    std::size_t starts = 0;
    std::size_t stops = 0;
    for (const auto& line : readmeLines()) {
        auto argv = words(line);
        if (argv.empty() || argv[0] != CTL) continue;
        SCOPED_TRACE(line);
        argv.erase(argv.begin());
        const auto result = charger.ctl(argv);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ++run;
        // Each command's effect before the next one, as a developer sees it.
        if (argv[0] == "ev" && argv[1] == "plug-in") {
            ASSERT_TRUE(charger.waitForStatus("session")) << charger.ctl({"status"}).output;
        } else if (argv[0] == "card") {
            const std::string tag = argv[2];
            ASSERT_TRUE(system_tests::waitFor([&] {
                for (const auto& a : system_tests::callsAt(cs, "Authorize"))
                    if (a["idTag"] == tag) return true;
                return false;
            }, 30s)) << output();
            const bool refused = standInOptions()["idTags"].contains(tag);
            if (!refused) {
                ASSERT_TRUE(system_tests::waitForCallsAt(cs, "StartTransaction", ++starts)) << output();
            } else {
                EXPECT_NE(line.find("refused"), std::string::npos);
            }
        } else if (argv[0] == "ev" && argv[1] == "plug-out") {
            if (system_tests::callsAt(cs, "StartTransaction").size() > stops) {
                ASSERT_TRUE(system_tests::waitForCallsAt(cs, "StopTransaction", ++stops)) << output();
            }
            ASSERT_TRUE(charger.waitForStatus(argv[2] + ": S_READY")) << charger.ctl({"status"}).output;
        }
    }
    EXPECT_GE(run, 5u);
    // A refused card starts nothing.
    EXPECT_EQ(system_tests::callsAt(cs, "StartTransaction").size(), starts) << output();
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

TEST(Readme, TheRefusedCardsItNamesAreTheStandInsAndCardIds) {
    std::ifstream in(CHARGER_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const auto options = standInOptions();
    for (const auto& [tag, status] : options["idTags"].items()) {
        EXPECT_NE(text.str().find(tag + " (" + status.get<std::string>() + ")"), std::string::npos) << tag;
        const auto card = system_tests::runProgram({CHARGER_BINARY_DIR "/apps/ctl/charger-ctl", "--root",
                                                    "/nonexistent", "card", "0", tag});
        // A card id charger-ctl takes: refused only for want of a running charger.
        EXPECT_NE(card.output.find("no charger runs here"), std::string::npos) << tag << ": " << card.output;
    }
}

TEST(Readme, RunRefusesAMalformedCentralSystemAddressBeforeItBuildsOrStoresAnything) {
    for (const char* url : {"127.0.0.1:9000/ocpp", "http://127.0.0.1:9000/ocpp", "ws://:9000/ocpp", "ws://127.0.0.1:99999/ocpp"}) {
        SCOPED_TRACE(url);
        const auto result = system_tests::runProgram({CHARGER_SOURCE_DIR "/run", "--central-system", url}, 20s);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(std::string("./run --central-system ") + url), std::string::npos) << result.output;
    }
    // The README's own addresses pass the check (the first line of ./run's that runs them).
    for (const auto& line : readmeLines()) {
        const auto argv = words(line);
        if (argv.size() == 3 && argv[0] == "./run" && argv[1] == "--central-system") {
            EXPECT_TRUE(argv[2].starts_with("ws://127.0.0.1:")) << line;
        }
    }
}

TEST(Readme, TheSecondClonesSeedMovesEveryPortTheTestsMove) {
    std::string json;
    bool inSeed = false;
    for (const auto& line : readmeLines()) {
        if (line.starts_with("cat > ports.json")) {
            inSeed = true;
        } else if (inSeed && line == "EOF") {
            inSeed = false;
        } else if (inSeed) {
            json += line + "\n";
        }
    }
    const auto seed = nlohmann::json::parse(json);
    DevCharger charger("readme-seed");
    for (const auto& [key, value] : charger.ownPorts().items()) {
        if (key == "System/REST/Port" || key == "Dispenser/Modbus/Port") continue;  // off in the dev seed
        ASSERT_TRUE(seed.contains(key)) << key;
        EXPECT_NE(seed[key], nlohmann::json(system_tests::devSeed()).value(key, nlohmann::json())) << key;
    }
}
