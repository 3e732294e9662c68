/*
 * Answers each request for a fiscal-module plug with the NOT_SUPPORTED error, posted to the loop
 * instead of reported inside the call. ambrelReady has to come first, as it stores the controller
 * the reports go to.
 */
#include "mid/midfm/FMMid.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"

namespace mid {

FMController::FMController(energymetering::NamedMap<energymetering::NetworkMeterAddress> meterAddresses)
    : meterAddresses_(std::move(meterAddresses)) {}

FMMid::FMMid(framework::Loop& loop, std::shared_ptr<FMController> controller, std::string plugName)
    : loop_(loop), controller_(std::move(controller)), plugName_(std::move(plugName)) {}

FMMid::~FMMid() { *alive_ = false; }

// The task holds only a weak reference to alive_, which expires with this object, so the lock is
// tested before cpc_ is touched. A report that runs while cpc_ is still null is dropped. The
// controller is kept as a plain pointer and must outlive this object.
void FMMid::later(std::function<void(domain::CPCInterface&)> report) {
    loop_.post([this, alive = std::weak_ptr<bool>(alive_), report = std::move(report)] {
        if (alive.lock() && cpc_) report(*cpc_);
    });
}

void FMMid::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap&) {
    cpc_ = &cpc;
    framework::getLogger("FMMid_" + plugName_)->error("%s: %s", plugName_, FMController::NOT_SUPPORTED);
    later([plug = plugName_](domain::CPCInterface& c) {
        c.initializedMidController({}, domain::MidInitError{{plug}, FMController::NOT_SUPPORTED});
    });
}

void FMMid::startMidTransaction(const domain::MidTransactionStart&) {
    later([plug = plugName_](domain::CPCInterface& c) {
        c.startedMidTransaction(plug, nullptr, FMController::NOT_SUPPORTED);
    });
}

void FMMid::stopMidTransaction(std::optional<double>, std::optional<std::string>) {
    later([plug = plugName_](domain::CPCInterface& c) {
        c.stoppedMidTransaction(plug, nullptr, FMController::NOT_SUPPORTED);
    });
}

}  // namespace mid
