#pragma once
// Router records around the central-system link: the internet connection's owner reports the
// connection and the modem's identity and is asked to reset the connection; the link announces
// an established connection.

#include "domain/DeviceStateMessages.hpp"
#include "framework/messaging/Record.hpp"

#include <string>

namespace ocpp {

// The internet connection's report (its arrival is the signal) and the modem's identity.
using domain::InternetConnectionStatusMsg;
using domain::ModemStatusMsg;

// Asks the owner of the internet connection to reset it and report it again.
struct ResetInternetConnectionMsg {};
FW_RECORD(ResetInternetConnectionMsg, (), ());

// A connection object reached its server; `connection` is its class name.
struct ClientConnectionEstablishedMsg {
    std::string connection = {};
};
FW_RECORD(ClientConnectionEstablishedMsg, (), (connection));

}  // namespace ocpp
