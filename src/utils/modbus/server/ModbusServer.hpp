#pragma once
// The charger's own Modbus server, a basic module: it serves ModbusServerRegisterData read-only
// over Modbus TCP ("Dispenser/Modbus/Port"), the charge point block and one block per plug in the
// charge point controller's plug order (up to ten). The values are taken from the controller's
// live plug map when a request arrives, so a read never shows an older state than the map; until
// the controller is ready the blocks read as zeros with "ready" 0.
//
// Plug states: 0 Available (S_READY), 1 Preparing (plugged up to precharge), 2 Charging
// (S_CURRENT_DEMAND), 3 SuspendedEVSE and 4 SuspendedEV (shutdown, session stop, waiting for the
// grid: by the charger or by the vehicle after its end cause), 5 Finishing (welding detection to
// awaiting unlock), 6 Reserved, 7 Unavailable (boot, unavailable and anything else), 8 Faulted
// (error states). A plug's maximum power is what it reports it can deliver (MaxPower), the
// charge point's the plugs' together; a session's duration the time its transaction ran.

#include "domain/BasicModuleInterface.hpp"
#include "utils/modbus/master/Endian.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class Loop;
}  // namespace framework

namespace utils {

struct ModbusServerRegisterData;

class Jandrel;
class ModbusTcpServer;

struct ModbusServerOptions {
    std::string address = "127.0.0.1";
    // 0: any free port.
    std::uint16_t port = 502;
};

class ModbusServer : public domain::BasicModuleInterface {
  public:
    static constexpr int LAYOUT_VERSION = 1;
    static constexpr int MAX_PLUGS = 10;
    // Registers 0 .. 1099.
    static constexpr std::size_t WORDS = 1100;

    // Listens at once; throws boost::system::system_error when the port cannot be bound.
    ModbusServer(framework::Loop& loop, const framework::ConfigBase& config, Endian byteOrder, Endian wordOrder,
                 ModbusServerOptions options = {});
    ~ModbusServer() override;
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void stateChanged(const std::string&, const std::string&) override {}

    std::uint16_t port() const;
    Endian byteOrder() const { return byteOrder_; }
    Endian wordOrder() const { return wordOrder_; }
    // The served words of registers address .. address + count - 1 (none beyond the map).
    std::optional<std::vector<std::uint16_t>> read(int address, int count);
    // The layout version the server reports.
    virtual int layoutVersion() const { return LAYOUT_VERSION; }
    // The Modbus state code of a generic plug state (and the plug's end cause).
    static int plugStateCode(const std::string& genericState, std::string_view endCause = {});

  private:
    void refresh();

    framework::Loop& loop_;
    const framework::ConfigBase& config_;
    Endian byteOrder_;
    Endian wordOrder_;
    double startTime_;
    domain::CPCInterface* cpc_ = nullptr;
    const domain::PlugMap* plugs_ = nullptr;
    std::shared_ptr<ModbusServerRegisterData> map_;
    std::unique_ptr<Jandrel> coder_;
    std::unique_ptr<ModbusTcpServer> server_;
    // A map that does not encode is logged once until it encodes again: every client's read
    // meets it.
    bool encodeFaultLogged_ = false;
};

}  // namespace utils
