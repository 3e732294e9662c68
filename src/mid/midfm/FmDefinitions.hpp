#pragma once
// Definitions of the fiscal meter module link: channel naming schema, endpoints, subprotocols
// and certificate files.
//
// Channel names: a name starts with one of the four-character prefixes of the names below;
// the plug channels carry their kind in their fifth and sixth characters ("RT" real time, "TX"
// transaction).

#include <string_view>

namespace mid {

struct FmDefinitions {
    // The module's secure WebSocket endpoint; "{}" takes the module's address (with ":port"
    // when it is not 443). Path texts are appended without a separator.
    static constexpr std::string_view BASE_WSS_IP_STRING = "wss://{}/";

    static constexpr std::string_view RT_CONNECTION = "FMP_RT";
    static constexpr std::string_view TX_CONNECTION = "FMP_TX";
    static constexpr std::string_view CONFIG_TIME_CONNECTION_NAME = "FMC_LEGAL_TIME";
    static constexpr std::string_view CONFIG_INFO_CONNECTION_NAME = "FMC_EMETER_INFO";

    static constexpr std::string_view CONFIG_SUB_PROTOCOL = "fm.config.v1";
    static constexpr std::string_view CONFIG_SET_LEGAL_TIME = "config/setLegalTime";
    static constexpr std::string_view CONFIG_GET_EMETER_INFO = "config/getEmeterInfo";
    static constexpr std::string_view RT_SUB_PROTOCOL = "fm.realtime.v1";
    static constexpr std::string_view TRANSACTION_SUB_PROTOCOL = "fm.transaction.v1";
    static constexpr std::string_view LAST_TRANSACTION_POSTFIX = "/lastTransactions";

    // Certificate files, in CERT_DIR under the work directory.
    static constexpr std::string_view CERT_DIR = "data/certificates/fiscalmeter";
    static constexpr std::string_view CLIENT_CERT = "client.p12";
    static constexpr std::string_view ROOT_CERT = "root.pem";
    static constexpr std::string_view MID_CERT = "mid.pem";
    // Default of the client archive's password (configuration key CERT_PASSWORD_KEY): an
    // unprotected archive.
    static constexpr std::string_view CERT_PASSWORD = "";
    static constexpr std::string_view CERT_PASSWORD_KEY = "FiscalMeter/ClientCertificatePassword";
};

using FmD = FmDefinitions;

}  // namespace mid
