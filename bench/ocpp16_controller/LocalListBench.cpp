// A SendLocalList Full of 10,000 entries on the OCPP controller: the request built from its
// payload as the link does, handed to its entry of the controller's request table, the entries
// applied to the local list and the list file written once, answered Accepted; and one lookup
// in the list the request filled.

#include "tests/ocpp16_controller/FakeCpc.hpp"

#include "domain/PlugValues.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/controller/AuthorizationList.hpp"
#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

using namespace ocpp;

constexpr int kEntries = 10000;

Json fullList(int version) {
    Json items = Json::array();
    for (int i = 0; i < kEntries; ++i)
        items.push_back({{"idTag", "TAG" + std::to_string(100000 + i)},
                         {"idTagInfo", {{"status", "Accepted"}, {"expiryDate", "2030-01-01T00:00:00Z"}}}});
    return {{"listVersion", version}, {"updateType", "Full"}, {"localAuthorizationList", items}};
}

struct Bench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("ocpp-locallist-bench-" + std::to_string(::getpid()));
    framework::Paths::ScopedRoot root{(std::filesystem::remove_all(dir),
                                       std::filesystem::create_directories(dir / "data"), dir)};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "bench"};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop());
    framework::Environment env;
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    ocpp::testing::FakeCpc cpc;
    std::unique_ptr<OcppController> controller;

    Bench() {
        env.reactor = &loop;
        env.taskManager = &tasks;
        env.router = &router;
        env.authMaster = "OCPP";
        config.setValue("OCPP/ConnectionParameters/CsAddress", "ws://127.0.0.1:9/ocpp");
        config.setValue("OCPP/ConfigurationParameters/LocalAuthListEnabled", true);
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = 1;
        cpc.plugs.insert_or_assign("Plug1", pv);
        controller = std::make_unique<OcppController>(env, router, config);
        ocpp::installCentralSystemRequests(*controller);
        controller->ambrelReady(cpc, cpc.plugs);
        loop.runReady();
    }
    ~Bench() {
        controller.reset();
        mail->cancel();
        loop.runReady();
        std::filesystem::remove_all(dir);
    }

    // The status the controller answers the SendLocalList with.
    std::string sendLocalList(const Json& payload) {
        MessagePtr request(buildJsonMessage(payload, "SendLocalListRequest"));
        const auto it = controller->actionHandlers.find(&request->recordClass());
        if (it == controller->actionHandlers.end()) return "no entry";
        std::string status;
        it->second(request).addCallback([&status](std::any v) {
            if (const auto* answer = std::any_cast<MessagePtr>(&v); answer && *answer)
                status = std::string((*answer)->field("status").text());
            return v;
        });
        return status;
    }
};

void BM_SendLocalListFull10000(benchmark::State& state) {
    Bench b;
    const Json payload = fullList(7);
    const std::filesystem::path file = framework::Paths::resolve(OcppController::LOCAL_LIST_FILE);
    for (auto _ : state) {
        if (const std::string status = b.sendLocalList(payload); status != "Accepted") {
            state.SkipWithError(("SendLocalList answered " + status).c_str());
            break;
        }
    }
    if (b.controller->localList->size() != static_cast<std::size_t>(kEntries))
        state.SkipWithError("the list does not hold every entry");
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}
BENCHMARK(BM_SendLocalListFull10000)->Unit(benchmark::kMillisecond);

void BM_LocalListLookup(benchmark::State& state) {
    Bench b;
    if (b.sendLocalList(fullList(7)) != "Accepted") {
        state.SkipWithError("SendLocalList not accepted");
        return;
    }
    AuthorizationList& list = *b.controller->localList;
    std::vector<std::string> tags;
    tags.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) tags.push_back("TAG" + std::to_string(100000 + (i * 7919) % kEntries));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.getBy(tags[i]));
        i = (i + 1) % tags.size();
    }
}
BENCHMARK(BM_LocalListLookup);

// One cache update (an answer's verdict) with the cache at its bound of 15,000 entries.
void BM_CacheUpdateAtTheBound(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ocpp-cache-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        AuthorizationList cache(framework::getLogger("OCPP"), (dir / "cache.json").string(),
                                {.tidyUp = true, .now = [] { return 1714557600.0; }});
        std::vector<domain::User> users;
        for (std::size_t i = 0; i < AuthorizationList::DEFAULT_MAX_ENTRIES; ++i) {
            domain::User u("TAG" + std::to_string(100000 + i));
            u.backendIdTag = u.idTag;
            u.status = "Accepted";
            u.expiryDate = "2030-01-01T00:00:00Z";
            users.push_back(std::move(u));
        }
        cache.applyBatch(std::move(users), {}, true, 1);
        std::size_t i = 0;
        for (auto _ : state) {
            domain::User u("TAG" + std::to_string(100000 + (i * 7919) % 15000));
            u.backendIdTag = u.idTag;
            u.status = (i % 2) != 0 ? "Accepted" : "Blocked";
            u.expiryDate = "2030-01-01T00:00:00Z";
            cache.add(u);
            ++i;
        }
        state.counters["file_bytes"] =
            static_cast<double>(std::filesystem::file_size(dir / "cache.json"));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CacheUpdateAtTheBound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
