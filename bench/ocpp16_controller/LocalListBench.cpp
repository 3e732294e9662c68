// A SendLocalList Full of 10,000 entries: the request built from its payload, the entries
// applied to the local list and the list file written once; and one lookup in the full list.

#include "ocpp/ocpp16/AuthorizationList.hpp"
#include "ocpp/ocpp16/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/SendLocalListRequest.hpp"

#include "framework/logging/Logger.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

namespace {

constexpr int kEntries = 10000;

ocpp::Json fullList() {
    ocpp::Json items = ocpp::Json::array();
    for (int i = 0; i < kEntries; ++i)
        items.push_back({{"idTag", "TAG" + std::to_string(100000 + i)},
                         {"idTagInfo", {{"status", "Accepted"}, {"expiryDate", "2030-01-01T00:00:00Z"}}}});
    return {{"listVersion", 7}, {"updateType", "Full"}, {"localAuthorisationList", items}};
}

std::filesystem::path listFile() {
    return std::filesystem::temp_directory_path() /
           ("bench-local-list-" + std::to_string(::getpid()) + ".json");
}

std::vector<domain::User> usersOf(const ocpp::Node& request) {
    std::vector<domain::User> users;
    const ocpp::Value& items = request.field("localAuthorisationList");
    users.reserve(items.list().size());
    for (const ocpp::Value& v : items.list()) {
        const auto& item = v.as<ocpp::SendLocalListRequest::AuthorisationListItem>();
        domain::User user{std::string(item.field("idTag").text())};
        const auto& info = item.field("idTagInfo").record();
        user.status = std::string(info.field("status").text());
        user.expiryDate = std::string(info.field("expiryDate").text());
        users.push_back(std::move(user));
    }
    return users;
}

void BM_SendLocalListFull10000(benchmark::State& state) {
    const ocpp::Json payload = fullList();
    const auto file = listFile();
    ocpp::AuthorizationList list(framework::getLogger("bench"), file.string(), {});
    for (auto _ : state) {
        auto request = ocpp::buildJsonMessage(payload, "SendLocalListRequest");
        benchmark::DoNotOptimize(list.applyBatch(usersOf(*request), {}, true, 7));
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_SendLocalListFull10000)->Unit(benchmark::kMillisecond);

void BM_LocalListLookup(benchmark::State& state) {
    const auto file = listFile();
    ocpp::AuthorizationList list(framework::getLogger("bench"), file.string(), {});
    list.applyBatch(usersOf(*ocpp::buildJsonMessage(fullList(), "SendLocalListRequest")), {}, true, 7);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.getBy("TAG" + std::to_string(100000 + (i++ % kEntries))));
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_LocalListLookup);

}  // namespace
BENCHMARK_MAIN();
