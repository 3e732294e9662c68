#pragma once
// One-shot timers on the stack's only time base, the milliseconds passed to the entity's
// MainFunction. The tick on which a supervisor is created, started or restarted does not count;
// it fires once (sink's OnTimerEvent with its id) and stays registered, stopped.

#include <cstdint>

class ISupervisorSink {
 public:
  virtual ~ISupervisorSink() = default;
  virtual void OnTimerEvent(long id) = 0;
};

class TimeSupervisor {
 public:
  virtual ~TimeSupervisor() = default;
  virtual void Start() = 0;                       // full timeout again, next tick skipped
  virtual void Stop() = 0;                        // not running; stays registered
  virtual void Restart(uint32_t timeoutMs) = 0;   // new timeout, running, next tick skipped
  virtual bool IsRunning() const = 0;
  // Advances by `elapsedMs`; on expiry the sink is told last, so it may delete this supervisor
  // (after removing it from the entity).
  virtual void Elapse(uint32_t elapsedMs) = 0;
};

class VSupervisorImpl final : public TimeSupervisor {
 public:
  VSupervisorImpl(long id, uint32_t timeoutMs, ISupervisorSink& sink);
  void Start() override;
  void Stop() override;
  void Restart(uint32_t timeoutMs) override;
  bool IsRunning() const override { return remainingMs_ != 0; }
  void Elapse(uint32_t elapsedMs) override;

 private:
  long id_;
  uint32_t timeoutMs_;
  ISupervisorSink* sink_;
  uint32_t remainingMs_ = 0;
  bool skipNextTick_ = false;
};

// Stands in for a supervisor with timeout 0: never runs, never fires.
class VSupervisorInactiveImpl final : public TimeSupervisor {
 public:
  void Start() override {}
  void Stop() override {}
  void Restart(uint32_t) override {}
  bool IsRunning() const override { return false; }
  void Elapse(uint32_t) override {}
};
