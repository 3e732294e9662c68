#pragma once
// Identifiers of values that are not stored but supplied at run time by a provider registered
// with Config::addRuntimeConfigParameter.

namespace framework {

enum class RuntimeConfigParams { availableLogs };

}  // namespace framework
