// The README's commands as a developer types them: its session block runs line by line against a
// dev charger and the central-system stand-in with the dev options (data/dev/central-system.json),
// a malformed central-system address is refused by ./run itself, its central-system lines start
// the stand-in where they say, and the seed it shows for a second clone moves every port the
// tests move.

#include "system/CentralSystemTest.hpp"
#include "system/DevCharger.hpp"
#include "system/DevSeed.hpp"

#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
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

// The plug of a connector in the dev seed.
std::string plugOf(const nlohmann::json& connectorId) { return "Plug" + std::to_string(connectorId.get<int>() - 1); }

TEST(Readme, TheSessionCommandsDriveTheDevChargerAtTheStandIn) {
    DevCharger charger("readme");
    // The stand-in takes charger-ctl's cs commands on its socket under the charger's root, as in ./run.
    auto options = standInOptions();
    std::filesystem::create_directories(charger.root() / "run/charger");
    options["commandSocket"] = (charger.root() / "run/charger/central-system.sock").string();
    net::testing::NodePeer cs("ocpp/central_system.js", options);
    charger.start({"--central-system", "ws://127.0.0.1:" + std::to_string(cs.port()) + "/ocpp"});
    const auto output = [&] { return cs.process().output() + "\n--- charger ---\n" + charger.console(); };
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(cs, charger, output));
    const auto refusedTags = standInOptions()["idTags"];
    const auto firstId = standInOptions()["firstTransactionId"].get<int>();
    const auto calls = [&](const char* method) { return system_tests::callsAt(cs, method); };
    // The stop of transaction `id`, once it came.
    const auto stopOf = [&](int id) {
        nlohmann::json found;
        system_tests::waitFor([&] {
            for (const auto& stop : calls("StopTransaction"))
                if (stop["transactionId"] == id) found = stop;
            return !found.is_null();
        }, 30s);
        return found;
    };
    const auto sessionAt = [&](const std::string& plug) {
        return charger.ctl({"status"}).output.find(" at " + plug + ":") != std::string::npos;
    };
    std::map<std::string, int> running;  // plug: its transaction id
    std::string pluggedInLast;           // the display turns to it
    std::optional<std::string> remoteStart;
    std::set<std::string> finishing;  // plugs whose transaction stopped with the vehicle still there
    std::size_t starts = 0;
    std::size_t run = 0;
    // The statuses connector `plug` reported, in order.
    const auto statuses = [&](const std::string& plug) {
        std::vector<std::string> out;
        for (const auto& status : calls("StatusNotification"))
            if (plugOf(status["connectorId"]) == plug) out.push_back(status["status"]);
        return out;
    };
    for (const auto& line : readmeLines()) {
        auto argv = words(line);
        if (argv.empty() || argv[0] != CTL) continue;
        SCOPED_TRACE(line);
        argv.erase(argv.begin());
        const auto result = charger.ctl(argv);
        const bool refusedCard = argv[0] == "card" && refusedTags.contains(argv[2]);
        ASSERT_EQ(result.exitCode, refusedCard ? 1 : 0) << result.output;
        ++run;
        // Each command's effect before the next one, as a developer sees it.
        if (argv[0] == "ev" && argv[1] == "plug-in") {
            pluggedInLast = argv[2];
            if (remoteStart) {
                ASSERT_TRUE(system_tests::waitForCallsAt(cs, "StartTransaction", ++starts)) << output();
                EXPECT_EQ(calls("StartTransaction").back()["idTag"], *remoteStart);
                running[argv[2]] = firstId + static_cast<int>(calls("StartTransaction").size()) - 1;
                remoteStart.reset();
            }
            ASSERT_TRUE(system_tests::waitFor([&] { return sessionAt(argv[2]); }, 30s)) << charger.ctl({"status"}).output;
        } else if (argv[0] == "card") {
            const std::string tag = argv[2];
            ASSERT_TRUE(system_tests::waitFor([&] {
                for (const auto& a : calls("Authorize"))
                    if (a["idTag"] == tag) return true;
                return false;
            }, 30s)) << output();
            if (refusedCard) {
                EXPECT_NE(result.output.find("refused at " + pluggedInLast + ": " + refusedTags[tag].get<std::string>()),
                          std::string::npos) << result.output;
                EXPECT_NE(line.find("refused"), std::string::npos);
            } else {
                EXPECT_NE(result.output.find("authorized at " + pluggedInLast), std::string::npos) << result.output;
                ASSERT_TRUE(system_tests::waitForCallsAt(cs, "StartTransaction", ++starts)) << output();
                const auto start = calls("StartTransaction").back();
                EXPECT_EQ(start["idTag"], tag);
                EXPECT_EQ(plugOf(start["connectorId"]), pluggedInLast);
                running[pluggedInLast] = firstId + static_cast<int>(calls("StartTransaction").size()) - 1;
                ASSERT_TRUE(charger.waitForStatus(pluggedInLast + ": S_CURRENT_DEMAND"))
                    << charger.ctl({"status"}).output << output();
            }
        } else if (argv[0] == "status") {
            for (const auto& [plug, id] : running)
                EXPECT_NE(result.output.find("at " + plug + ": TRANSACTION_RUNNING, transaction " + std::to_string(id)),
                          std::string::npos) << result.output;
        } else if (argv[0] == "ev" && argv[1] == "stop") {
            ASSERT_TRUE(running.contains(argv[2]));
            ASSERT_FALSE(stopOf(running[argv[2]]).is_null()) << output();
            running.erase(argv[2]);
            finishing.insert(argv[2]);
        } else if (argv[0] == "cs" && argv[1] == "remote-stop") {
            const int id = std::stoi(argv[2]);
            EXPECT_NE(result.output.find("Accepted"), std::string::npos) << result.output;
            const auto stop = stopOf(id);
            ASSERT_FALSE(stop.is_null()) << output();
            EXPECT_EQ(stop["reason"], "Remote");
            for (const auto& [plug, transaction] : running)
                if (transaction == id) finishing.insert(plug);
            std::erase_if(running, [id](const auto& entry) { return entry.second == id; });
        } else if (argv[0] == "cs" && argv[1] == "remote-start") {
            EXPECT_NE(result.output.find("Accepted"), std::string::npos) << result.output;
            remoteStart = argv[3];
        } else if (argv[0] == "ev" && argv[1] == "plug-out") {
            if (running.contains(argv[2])) {
                ASSERT_FALSE(stopOf(running[argv[2]]).is_null()) << output();
                running.erase(argv[2]);
            }
            ASSERT_TRUE(charger.waitForStatus(argv[2] + ": S_READY")) << charger.ctl({"status"}).output;
            // Every session of the plug ends with the vehicle, a refused one too.
            ASSERT_TRUE(system_tests::waitFor([&] { return !sessionAt(argv[2]); }, 30s)) << charger.ctl({"status"}).output;
            ASSERT_TRUE(system_tests::waitFor([&] { return !statuses(argv[2]).empty() && statuses(argv[2]).back() == "Available"; },
                                              30s)) << output();
            if (finishing.erase(argv[2]) > 0) {
                const auto seen = statuses(argv[2]);
                ASSERT_GE(seen.size(), 2u);
                EXPECT_EQ(seen[seen.size() - 2], "Finishing") << output();
            }
        }
    }
    EXPECT_GE(run, 5u);
    EXPECT_TRUE(running.empty());
    // One stop per start; a refused card starts nothing.
    EXPECT_EQ(calls("StopTransaction").size(), calls("StartTransaction").size()) << output();
    // One energy register per connector, which never goes back: each start reads at least the
    // last stop of its connector.
    std::map<int, int> lastStop;
    const auto stops = calls("StopTransaction");
    const auto startsSeen = calls("StartTransaction");
    for (std::size_t i = 0; i < startsSeen.size() && i < stops.size(); ++i) {
        const int connector = startsSeen[i]["connectorId"];
        const int meterStart = startsSeen[i]["meterStart"];
        if (lastStop.contains(connector)) {
            EXPECT_GE(meterStart, lastStop[connector]) << startsSeen[i].dump();
        }
        for (const auto& stop : stops)
            if (stop["transactionId"] == firstId + static_cast<int>(i)) {
                EXPECT_GE(stop["meterStop"].get<int>(), meterStart) << stop.dump();
                lastStop[connector] = stop["meterStop"].get<int>();
            }
    }

    // What the commands answer when they are refused.
    struct Refusal {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    } refusals[] = {
        {{"card", "5", "04A1B2C3"}, 1, "no display 5 (displays: 0)"},
        {{"ev", "stop", "Plug0"}, 1, "the vehicle at Plug0 is not charging (S_READY)"},
        {{"ev", "plug-out", "Plug1"}, 1, "no vehicle is plugged in at Plug1"},
        {{"ev", "plug-in", "Plug7"}, 1, "no plug Plug7 (plugs: Plug0, Plug1)"},
        {{"cs", "remote-stop", "99"},
         1,
         "RemoteStopTransaction refused (Rejected): no transaction 99 runs at the charger "
         "(running: none)"},
        {{"cs", "remote-start", "9", "X1"},
         1,
         "RemoteStartTransaction refused (Rejected): no connector 9 at the charger (connectors: 1 "
         "at Plug0, 2 at "
         "Plug1)"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        const auto result = charger.ctl(r.args);
        EXPECT_EQ(result.exitCode, r.exitCode) << result.output;
        EXPECT_NE(result.output.find(r.text), std::string::npos) << result.output;
    }

    // A card while the central system cannot be reached: the charger decides alone and says so.
    cs.kill();
    const auto plugIn = charger.ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
    const auto offline = charger.ctl({"card", "0", "0FF11E00"});
    EXPECT_EQ(offline.exitCode, 1) << offline.output;
    EXPECT_NE(
        offline.output.find(
            "refused at Plug0: Rejected (decided offline: the central system did not answer)"),
        std::string::npos)
        << offline.output;
    // The charger's own logs the README names, under the root.
    std::ifstream readme(CHARGER_SOURCE_DIR "/README.md");
    std::stringstream readmeText;
    readmeText << readme.rdbuf();
    for (const char* log : {"auxiliary.log", "control.log", "ChargeLog.log", "WarningLog.log"}) {
        EXPECT_NE(readmeText.str().find(log), std::string::npos) << log;
        EXPECT_TRUE(std::filesystem::exists(charger.root() / "var/log/charger" / log)) << log;
    }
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
    for (const char* url : {"127.0.0.1:9100/ocpp", "http://127.0.0.1:9100/ocpp", "ws://:9100/ocpp", "ws://127.0.0.1:99999/ocpp", ""}) {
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

// What ./run answers before it builds or stores anything: its options on standard output for
// --help, and a seed file that is not there named as missing.
TEST(Readme, RunAnswersHelpAndAMissingSeedBeforeItBuilds) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> texts;  // on standard output (stderr dropped)
        std::vector<std::string> errors;  // with stderr
    } cases[] = {
        {{"--help"}, 0, {"usage: ./run", "--central-system URL", "--seed FILE", "--veth", "Ctrl-C"}, {}},
        {{"-h"}, 0, {"usage: ./run"}, {}},
        {{"--seed", "/nonexistent.json"}, 2, {}, {"./run --seed /nonexistent.json: no such file"}},
        {{"--bogus"}, 2, {}, {"usage: ./run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> quiet{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", CHARGER_SOURCE_DIR "/run"};
        quiet.insert(quiet.end(), c.args.begin(), c.args.end());
        const auto out = system_tests::runProgram(quiet, 20s);
        EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
        for (const auto& text : c.texts) EXPECT_NE(out.output.find(text), std::string::npos) << text << ": " << out.output;
        std::vector<std::string> all{CHARGER_SOURCE_DIR "/run"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const auto both = system_tests::runProgram(all, 20s);
        for (const auto& text : c.errors) EXPECT_NE(both.output.find(text), std::string::npos) << text << ": " << both.output;
        if (c.exitCode != 0) {
            EXPECT_TRUE(out.output.empty()) << out.output;
        }
    }
}

// A seed key no configuration schema knows (a misspelt one) is refused with its name as the
// charger's last line, and nothing of the seed is stored.
TEST(Readme, ASeedKeyNoSchemaKnowsIsRefusedWithItsNameAndNothingIsSeeded) {
    DevCharger charger("readme-unknown-key");
    std::ofstream(charger.seedFile()) << nlohmann::json{{"System/WebInterface/Prot", 8181},
                                                        {"Dispenser/Plugs/Plug0/MeterAddress", ""}}.dump();
    charger.start({"--seed", charger.seedFile().string()});
    EXPECT_EQ(charger.waitExit(60s), 1) << charger.console();
    std::string last;
    std::istringstream lines(charger.console());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    EXPECT_NE(last.find("names keys no configuration schema knows (System/WebInterface/Prot): nothing seeded"),
              std::string::npos) << charger.console();
    EXPECT_FALSE(std::filesystem::exists(charger.root() / "data/config/chargebox.json"));
    EXPECT_TRUE(charger.processes().empty());
    // Mended, the seed is taken at the next start.
    std::ofstream(charger.seedFile()) << nlohmann::json{{"System/WebInterface/Port", charger.port("System/WebInterface/Port")},
                                                        {"Dispenser/Plugs/Plug0/MeterAddress", ""}}.dump();
    charger.start({"--seed", charger.seedFile().string()});
    EXPECT_TRUE(charger.waitForConsole("Configuration seeded from")) << charger.consoleOfThisStart();
    EXPECT_TRUE(charger.waitForConsole("Auxiliary process started")) << charger.consoleOfThisStart();
    EXPECT_EQ(charger.interrupt(), 0) << charger.consoleOfThisStart();
}

// ./run's choice of the central-system stand-in (scripts/dev-standin) along the README's lines:
// it runs whenever the address the charger uses, the one given or else the stored one, is the
// stand-in's.
TEST(Readme, RunStartsTheStandInWheneverTheChargerUsesItsAddress) {
    testsupport::ScratchDir devroot("readme-run");
    std::filesystem::copy_file(CHARGER_SOURCE_DIR "/data/dev/chargebox.json",
                               devroot / "seed.json");
    const std::string standIn = system_tests::devSeed()["OCPP/ConnectionParameters/CsAddress"];
    // The stand-in's address when ./run starts it.
    const auto standInFor = [&](const std::string& given) -> std::optional<std::string> {
        std::vector<std::string> argv{CHARGER_SOURCE_DIR "/scripts/dev-standin",
                                      devroot.path().string()};
        if (!given.empty()) argv.push_back(given);
        const auto r = system_tests::runProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (r.output.empty()) return std::nullopt;
        std::istringstream fields(r.output);
        std::string port, address;
        fields >> port >> address;
        return address;
    };
    // What the launcher stores at its start.
    const auto store = [&](const std::string& address) {
        std::filesystem::create_directories(devroot / "data/config");
        std::ofstream(devroot / "data/config/chargebox.json")
            << nlohmann::json{{"config",
                               {{"OCPP", {{"ConnectionParameters", {{"CsAddress", address}}}}}}}}
                   .dump();
    };
    EXPECT_EQ(standInFor(""), standIn);  // the first run
    store(standIn);
    std::size_t lines = 0;
    for (const auto& line : readmeLines()) {
        const auto argv = words(line);
        if (argv.size() != 3 || argv[0] != "./run" || argv[1] != "--central-system") continue;
        SCOPED_TRACE(line);
        ++lines;
        const bool noStandIn = line.find("no stand-in") != std::string::npos;
        EXPECT_EQ(standInFor(argv[2]), noStandIn ? std::nullopt : std::optional(standIn));
        store(argv[2]);
        // A plain ./run afterwards keeps to what is stored.
        EXPECT_EQ(standInFor(""), noStandIn ? std::nullopt : std::optional(standIn));
    }
    EXPECT_EQ(lines, 2u);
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
