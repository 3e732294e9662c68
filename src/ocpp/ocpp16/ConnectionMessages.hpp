#pragma once
// Router records around the central-system link: the internet connection's owner reports the
// connection and the modem's identity and is asked to reset the connection; the link announces
// an established connection.

#include "framework/messaging/Record.hpp"

#include <string>

namespace ocpp {

// The internet connection is up; its arrival is the signal.
struct InternetConnectionStatusMsg {};
FW_RECORD(InternetConnectionStatusMsg, (), ());

struct ModemStatusMsg {
    std::string imsi = {};
    std::string iccid = {};
};
FW_RECORD(ModemStatusMsg, (), (imsi, iccid));

// Asks the owner of the internet connection to reset it and report it again.
struct ResetInternetConnectionMsg {};
FW_RECORD(ResetInternetConnectionMsg, (), ());

// A connection object reached its server; `connection` is its class name.
struct ClientConnectionEstablishedMsg {
    std::string connection = {};
};
FW_RECORD(ClientConnectionEstablishedMsg, (), (connection));

}  // namespace ocpp
