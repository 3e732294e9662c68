#pragma once
// The profiler the roots start on a non-productive device. Profiling is a tool of the
// platform's development images, not of this system: the object does nothing.

namespace framework {

class YappiProfiler {
public:
    YappiProfiler() = default;
};

}  // namespace framework
