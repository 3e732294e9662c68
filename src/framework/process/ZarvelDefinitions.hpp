#pragma once
// Process identifiers of the charger's processes and the version states of installable parts.
// A process identifier's text names the process at the mail office and forms its mail task
// ("Mail-Processing-<text>"); the four texts differ, so the roots of two devices can share one
// (test) mail office.

#include <string_view>

namespace framework {

// The charge box's processes.
struct OstrivelProcesses {
    static constexpr std::string_view CONTROL = "CONTROL";
    static constexpr std::string_view AUXILIARY = "AUXILIARY";
};

// The power cabinet's process.
struct WexmorProcesses {
    static constexpr std::string_view CONTROL = "POWER_CABINET";
};

// The meter-control unit's process.
struct OstmireProcesses {
    static constexpr std::string_view CONTROL = "METER_CONTROL";
};

// State of an installable part of the software image, as the update client reports it in place
// of a version text.
struct VersionState {
    struct Member {
        std::string_view value;
    };
    static constexpr Member INSTALLED{"INSTALLED"};
    static constexpr Member NOT_INSTALLED{"NOT_INSTALLED"};
};

}  // namespace framework
