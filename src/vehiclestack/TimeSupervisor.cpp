#include "vehiclestack/TimeSupervisor.hpp"

VSupervisorImpl::VSupervisorImpl(long id, uint32_t timeoutMs, ISupervisorSink& sink)
    : id_(id), timeoutMs_(timeoutMs), sink_(&sink) {
  Start();
}

void VSupervisorImpl::Start() {
  remainingMs_ = timeoutMs_;
  skipNextTick_ = true;
}

void VSupervisorImpl::Stop() { remainingMs_ = 0; }

void VSupervisorImpl::Restart(uint32_t timeoutMs) {
  timeoutMs_ = timeoutMs;
  Start();
}

void VSupervisorImpl::Elapse(uint32_t elapsedMs) {
  if (skipNextTick_) {
    skipNextTick_ = false;
  } else if (elapsedMs < remainingMs_) {
    remainingMs_ -= elapsedMs;
  } else if (remainingMs_ != 0) {
    remainingMs_ = 0;
    // Last statement: the sink may delete this supervisor.
    sink_->OnTimerEvent(id_);
  }
}
