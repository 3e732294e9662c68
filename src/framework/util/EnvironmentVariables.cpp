#include "framework/util/EnvironmentVariables.hpp"

#include "framework/util/Paths.hpp"

#include <cstdlib>
#include <string_view>

namespace framework {

namespace {

std::string withoutTrailingSeparators(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string EnvironmentVariables::getZarvelWorkDir() {
    const char* value = std::getenv("ZARVEL_WORK_DIR");
    if (value != nullptr && *value != '\0') return withoutTrailingSeparators(value);
    return withoutTrailingSeparators(Paths::root().string());
}

bool EnvironmentVariables::isEnvironmentProductive() {
    const char* value = std::getenv("CHARGER_PRODUCTIVE");
    return value != nullptr && std::string_view(value) == "1" && Paths::isSystemRoot();
}

}  // namespace framework
