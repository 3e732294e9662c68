// Converting a SetChargingProfile request of 3 schedules of 24 periods each; the controller's
// budget for one conversion is 2 ms.

#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"

#include <benchmark/benchmark.h>

namespace {

ocpp::SetChargingProfileRequest dayProfile() {
    ocpp::Json schedules = ocpp::Json::array();
    for (int s = 0; s < 3; ++s) {
        ocpp::Json periods = ocpp::Json::array();
        for (int hour = 23; hour >= 0; --hour)  // out of order, so the sort has work
            periods.push_back({{"startPeriod", hour * 3600}, {"limit", 6 + hour}, {"numberPhases", 3}});
        schedules.push_back({{"chargingRateUnit", "A"},
                             {"duration", 86400},
                             {"startSchedule", "2024-05-01T00:00:00Z"},
                             {"chargingSchedulePeriod", periods}});
    }
    ocpp::SetChargingProfileRequest request;
    request.setBody({{"connectorId", 0},
                     {"csChargingProfiles",
                      {{"chargingProfileId", 1},
                       {"stackLevel", 0},
                       {"chargingProfilePurpose", "ChargePointMaxProfile"},
                       {"chargingProfileKind", "Absolute"},
                       {"validTo", "2024-05-02T00:00:00Z"},
                       {"chargingSchedule", schedules}}}});
    return request;
}

void BM_ConvertThreeSchedulesOf24Periods(benchmark::State& state) {
    const auto request = dayProfile();
    for (auto _ : state) {
        auto result =
            ocpp::OcppController::convertOcppSmartChargingProfileToProfilingStructure(request);
        if (!result.first || result.first->schedules.size() != 3) state.SkipWithError("refused");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ConvertThreeSchedulesOf24Periods)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
