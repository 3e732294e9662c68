#pragma once
// An observer of the handlers a loop runs, for a profiler: called after every handler (an I/O
// completion, a posted call, a coroutine step; on a virtual loop also each timer call) with
// the seconds of the steady clock it took. It observes `loop` on the calling thread, the
// thread that runs it; one at a time, an empty observer removes it. The clock is read only
// while one is set.

#include <functional>

namespace framework {

class Loop;

void setHandlerObserver(const Loop& loop, std::function<void(double seconds)> observer);

}  // namespace framework
