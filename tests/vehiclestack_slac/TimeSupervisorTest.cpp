// Time supervisors on MainFunction ticks, and the pass over the list while sinks change it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <map>
#include <vector>

#include "vehiclestack/VV2GTPEntity.hpp"
#include "vehiclestack/support/RecordingEnvironment.hpp"

namespace {

struct Sink : ISupervisorSink {
  std::vector<long> fired;
  std::function<void(long)> action;
  void OnTimerEvent(long id) override {
    fired.push_back(id);
    if (action) action(id);
  }
};

struct TimeSupervisors : ::testing::Test {
  vstest::RecordingEnvironment env;
  VV2GTPEntity entity{&env, 10, "::1", {}, ByteString(6, 0x02)};
  size_t base = entity.SupervisorCount();  // the responder registers none at rest
  Sink sink;
  // The call (1-based) on which the supervisor fired, 0 if it did not within `calls`.
  int firstFire(int calls, uint16_t step = 100) {
    for (int i = 1; i <= calls; ++i) {
      const size_t before = sink.fired.size();
      entity.MainFunction(step);
      if (sink.fired.size() > before) return i;
    }
    return 0;
  }
};

TEST_F(TimeSupervisors, FiresOnTheTickAfterTheRemainingTimeWithTheCreationTickSkipped) {
  struct Case {
    const char* name;
    uint32_t timeout;
    int call;
  } cases[] = {{"1 ms: next tick but one", 1, 2}, {"100 ms", 100, 2}, {"250 ms", 250, 4}, {"1000 ms", 1000, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.fired.clear();
    auto* s = entity.CreateSupervisor(7, c.timeout, sink);
    EXPECT_TRUE(s->IsRunning());
    EXPECT_EQ(firstFire(20), c.call);
    EXPECT_EQ(sink.fired, std::vector<long>{7});
    EXPECT_FALSE(s->IsRunning());
    EXPECT_EQ(firstFire(20), 0) << "fires once";
    entity.RemoveSupervisor(s);
    delete s;
  }
}

TEST_F(TimeSupervisors, StopStartRestartAndZeroTicks) {
  auto* s = entity.CreateSupervisor(1, 1000, sink);
  s->Stop();
  EXPECT_EQ(firstFire(30), 0);
  s->Start();
  EXPECT_EQ(firstFire(30), 11);
  s->Start();
  entity.MainFunction(100);  // skipped
  entity.MainFunction(100);  // 900 left
  s->Restart(300);           // replaces timeout and remaining time
  EXPECT_EQ(firstFire(10), 4);
  s->Start();
  for (int i = 0; i < 50; ++i) entity.MainFunction(0);
  EXPECT_TRUE(s->IsRunning()) << "zero ticks never fire";
  EXPECT_EQ(firstFire(10), 3) << "a zero tick only cleared the skip";
  // Overshoot is lost: 150 ms on a 100 ms supervisor fires, and the next Start waits the full time.
  s->Restart(100);
  EXPECT_EQ(firstFire(5, 150), 2);
  entity.RemoveSupervisor(s);
  delete s;
}

TEST_F(TimeSupervisors, TimeoutZeroIsInactiveAndUnregistered) {
  TimeSupervisor* s = entity.CreateSupervisor(3, 0, sink);
  EXPECT_EQ(entity.SupervisorCount(), base);
  EXPECT_FALSE(s->IsRunning());
  s->Start();
  s->Restart(100);
  EXPECT_EQ(firstFire(10), 0);
  delete s;
}

TEST_F(TimeSupervisors, LaterRegisteredAreAdvancedFirstAndAddMovesToTheEnd) {
  auto* a = entity.CreateSupervisor(1, 100, sink);
  auto* b = entity.CreateSupervisor(2, 100, sink);
  entity.MainFunction(100);
  entity.MainFunction(100);
  EXPECT_EQ(sink.fired, (std::vector<long>{2, 1}));
  sink.fired.clear();
  entity.AddSupervisor(a);  // a moves after b; adding twice keeps one entry
  entity.AddSupervisor(a);
  EXPECT_EQ(entity.SupervisorCount(), base + 2);
  a->Start();
  b->Start();
  entity.MainFunction(100);
  entity.MainFunction(100);
  EXPECT_EQ(sink.fired, (std::vector<long>{1, 2}));
  entity.RemoveSupervisor(a);
  entity.RemoveSupervisor(b);
  delete a;
  delete b;
}

TEST_F(TimeSupervisors, SinksChangingTheListDuringThePass) {
  // Order of the pass: c, b, a (last registered first).
  auto* a = entity.CreateSupervisor(1, 100, sink);
  auto* b = entity.CreateSupervisor(2, 100, sink);
  auto* c = entity.CreateSupervisor(3, 100, sink);
  TimeSupervisor* appended = nullptr;
  Sink other;
  sink.action = [&](long id) {
    if (id == 3) {
      entity.RemoveSupervisor(b);  // not visited afterwards in this pass
      delete b;                    // removed first, so it may go
      appended = entity.CreateSupervisor(4, 1, other);
      entity.AddSupervisor(c);     // re-appended during the pass: not advanced again now
    }
  };
  entity.MainFunction(100);
  entity.MainFunction(100);
  EXPECT_EQ(sink.fired, (std::vector<long>{3, 1}));
  EXPECT_TRUE(other.fired.empty()) << "appended during the pass: first advanced on the next call";
  EXPECT_EQ(entity.SupervisorCount(), base + 3);
  entity.MainFunction(100);  // clears the appended one's skip
  entity.MainFunction(100);
  EXPECT_EQ(other.fired, std::vector<long>{4});
  // A sink that removes and deletes the supervisor that is firing.
  sink.action = [&](long id) {
    if (id == 1) {
      entity.RemoveSupervisor(a);
      delete a;
    }
  };
  a->Start();
  entity.MainFunction(100);
  entity.MainFunction(100);
  EXPECT_EQ(entity.SupervisorCount(), base + 2);
  entity.RemoveSupervisor(c);
  entity.RemoveSupervisor(appended);
  delete c;
  delete appended;
}

struct Counted : TimeSupervisor {
  int* deleted;
  explicit Counted(int* d) : deleted(d) {}
  ~Counted() override { ++*deleted; }
  void Start() override {}
  void Stop() override {}
  void Restart(uint32_t) override {}
  bool IsRunning() const override { return false; }
  void Elapse(uint32_t) override {}
};

TEST(TimeSupervisorLifetime, TheEntityDeletesRegisteredSupervisorsExactlyOnce) {
  int deleted = 0;
  {
    vstest::RecordingEnvironment env;
    VV2GTPEntity entity(&env, 10, "::1", {}, ByteString(6, 0x02));
    auto* s = new Counted(&deleted);
    entity.AddSupervisor(s);
    entity.AddSupervisor(s);
    Sink sink;
    entity.CreateSupervisor(1, 500, sink);  // the entity's to delete (ASan reports a leak otherwise)
  }
  EXPECT_EQ(deleted, 1);
}

}  // namespace

// Counting allocations of this test binary while a flag is up.
namespace {
bool gCounting = false;
size_t gAllocations = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(TimeSupervisorTicks, TickingAllocatesNothing) {
  vstest::RecordingEnvironment env;
  VV2GTPEntity entity(&env, 10, "::1", {}, ByteString(6, 0x02));
  Sink sink;
  std::vector<TimeSupervisor*> all;
  for (long i = 0; i < 20; ++i) all.push_back(entity.CreateSupervisor(i, 100 * static_cast<uint32_t>(i + 1), sink));
  sink.fired.reserve(4096);
  // A sink that restarts and re-registers what fired, as the responder's poll timer does.
  sink.action = [&](long id) {
    entity.RemoveSupervisor(all[static_cast<size_t>(id)]);
    entity.AddSupervisor(all[static_cast<size_t>(id)]);
    all[static_cast<size_t>(id)]->Start();
  };
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 50; ++i) entity.MainFunction(100);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0u);
  EXPECT_GT(sink.fired.size(), 20u);
  sink.action = nullptr;
}

}  // namespace
