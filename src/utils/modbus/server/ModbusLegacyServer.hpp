#pragma once
// The server of "Dispenser/Modbus/Version" "1.0-legacy": the same registers as ModbusServer,
// for clients written against the first release of the layout, which had no version register:
// register 0 reads 0 there (a client that checks it sees an unversioned server).

#include "utils/modbus/server/ModbusServer.hpp"

namespace utils {

class ModbusLegacyServer final : public ModbusServer {
  public:
    using ModbusServer::ModbusServer;
    int layoutVersion() const override { return 0; }
};

}  // namespace utils
