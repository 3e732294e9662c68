#pragma once
// Stand-in for the hub's grid power limiter: a settable total grid power shared equally among
// the consumers with a request (each share capped at its request, what a capped consumer leaves
// goes to the others), and per-consumer output limits that are unbounded unless set. Every
// change sets the evaluation event handed in. A consumer keeps its entry once it has made a
// request, also after asking for (0, 0).

#include "framework/util/OrderedMap.hpp"
#include "tarn/data/Range.hpp"

#include <string>

namespace framework {
class AsyncEvent;
}

namespace domain {

class PowerLimiter {
  public:
    using GridPowerMap = framework::OrderedMap<std::string, tarn::Range>;

    explicit PowerLimiter(double totalGridPower = 0.0) : totalGridPower_(totalGridPower) {}

    // Not owned; set on every later change.
    void provideEvaluationEventAccess(framework::AsyncEvent* event) { event_ = event; }

    // The consumer's requested power (W).
    void updateConsumerRequest(const std::string& consumerId, const tarn::Range& powerRange);
    // Consumer id -> granted grid power (0, share) in W, in the order consumers first asked.
    const GridPowerMap& getGridPowerPerConsumer() const { return shares_; }

    tarn::Range getOutputPowerLimitOfConsumer(const std::string& consumerId) const;
    tarn::Range getOutputCurrentLimitOfConsumer(const std::string& consumerId) const;

    void setTotalGridPower(double watts);
    double totalGridPower() const { return totalGridPower_; }
    void setOutputPowerLimit(const std::string& consumerId, const tarn::Range& limit);
    void setOutputCurrentLimit(const std::string& consumerId, const tarn::Range& limit);

  private:
    void recompute();

    framework::AsyncEvent* event_ = nullptr;
    double totalGridPower_;
    framework::OrderedMap<std::string, tarn::Range> requests_;
    GridPowerMap shares_;
    framework::OrderedMap<std::string, tarn::Range> powerLimits_;
    framework::OrderedMap<std::string, tarn::Range> currentLimits_;
};

}  // namespace domain
