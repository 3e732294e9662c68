#pragma once
// The recording stand-in's record of a host's stack instance.

#include <dlfcn.h>

#include "RecordingPellinor.hpp"
#include "vehiclelink/Tesmaro.hpp"

namespace vltest {

inline recording::Instance& rec(vehiclelink::Tesmaro& host) {
    using Accessor = recording::Instance* (*)(void*);
    const auto accessor = reinterpret_cast<Accessor>(::dlsym(host.library().dll.handle, "recording_state"));
    return *accessor(host.stackInstance());
}

}  // namespace vltest
