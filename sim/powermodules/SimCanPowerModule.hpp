#pragma once
// A simulated bidirectional power module on a SimCanBus, answering the driver's requests from
// the same frame database (INFY_REG): each request to its address (id + address << 8) gets its
// answer (id + address) on a later loop turn; commands are acknowledged.
//
//   - It answers only while powered (its unit's AC relay closed) and booted, `bootDelay`
//     seconds after power came.
//   - Switched on (POWER_OFF false, voltage above its minimum) it feeds its SimDcLine with its
//     set-point, within its current limit (negative: discharge) and its own available current.
//   - Thermal model: each board heats with the output power towards ambient + power * k
//     (`thermalTimeConstant`); `setHeatBias` adds degrees to the DC board, for tests.
//   - Switches: silent (answers nothing), status silent (no status frame), MODULE_FAULT, a stuck
//     output (MODULE_FAULT while it goes on conducting), OVER_TEMPERATURE (also set on its own at 100 C on the DC board), mains lost (phases 0,
//     INPUT_UNDER_VOLTAGE); a fault, over-temperature or lost mains switches the output off, and
//     so do `commandTimeout` seconds without a set-point command (a silent module hears none).

#include "hal/can/SimCanBus.hpp"
#include "sim/powermodules/SimDcLine.hpp"

#include "framework/async/Loop.hpp"

#include <memory>
#include <string>

namespace hal {
class CanDatabase;
}

namespace sim {

struct SimCanPowerModuleOptions {
    double bootDelay = 3.0;       // s from power to the first answer
    double ratedCurrent = 40.0;   // A
    double ratedPower = 16000.0;  // W
    double minVoltage = 150.0;    // V
    double maxVoltage = 500.0;    // V
    double mainsVoltage = 400.0;  // V, phase to phase
    double ambient = 25.0;        // C
    double heatPerKw = 4.0;       // C per kW of output, DC board (PFC board: 3/4 of it)
    double thermalTimeConstant = 60.0;  // s
    double step = 0.05;                 // s between two model updates
    // Without a set-point command for this long the module switches its output off.
    double commandTimeout = 2.0;        // s
    long long barcode = 0;              // 0: 815000 + address
};

class SimCanPowerModule {
public:
    SimCanPowerModule(framework::Loop& loop, hal::SimCanBus& bus, int address, SimDcLine& line,
                      SimCanPowerModuleOptions options = {});
    ~SimCanPowerModule();
    SimCanPowerModule(const SimCanPowerModule&) = delete;
    SimCanPowerModule& operator=(const SimCanPowerModule&) = delete;

    int address() const { return address_; }
    void setPowered(bool powered);
    bool powered() const { return powered_; }
    bool booted() const;
    bool outputOn() const;
    // What the driver last commanded.
    bool powerOffCommanded() const { return powerOff_; }
    double setVoltage() const { return setVoltage_; }
    double setCurrent() const { return setCurrent_; }
    double primaryTemp() const { return primaryTemp_; }
    double secondaryTemp() const { return secondaryTemp_; }
    double outputCurrent() const;

    // ---- switches
    void setSilent(bool on) { silent_ = on; }
    void setStatusSilent(bool on) { statusSilent_ = on; }
    void setModuleFault(bool on) { fault_ = on; }
    void setOverTemperature(bool on) { overTemperatureForced_ = on; }
    void setMainsLost(bool on) { mainsLost_ = on; }
    // A failed module that goes on conducting: it reports MODULE_FAULT and keeps its output at
    // the last set-point whatever it is commanded.
    void setOutputStuck(bool on) { stuck_ = on; }
    // Stuck as above at this set-point (V, A), whatever was commanded before.
    void setOutputStuckAt(double voltage, double current) {
        stuck_ = true;
        setVoltage_ = voltage;
        setCurrent_ = current;
    }
    void setHeatBias(double degrees) { heatBias_ = degrees; }
    // The available current the module reports (A); default its rated current.
    void setAvailableCurrent(double amps) { availableCurrent_ = amps; }

private:
    void onRequest(const hal::CANFrameData& frame);
    void answer(const char* name, const std::vector<std::pair<std::string, double>>& values);
    void tick();

    framework::Loop& loop_;
    const hal::CanDatabase& db_;
    int address_;
    SimDcLine& line_;
    std::size_t slot_;
    SimCanPowerModuleOptions options_;
    std::unique_ptr<hal::SimCanChannel> channel_;
    framework::DelayedCall tick_;
    bool powered_ = false;
    double poweredSince_ = 0.0;
    bool powerOff_ = true;
    double setVoltage_ = 0.0;
    double setCurrent_ = 0.0;
    double lastCommand_ = 0.0;
    double primaryTemp_;
    double secondaryTemp_;
    double heatBias_ = 0.0;
    double availableCurrent_;
    bool silent_ = false;
    bool statusSilent_ = false;
    bool fault_ = false;
    bool overTemperatureForced_ = false;
    bool mainsLost_ = false;
    bool stuck_ = false;
};

}  // namespace sim
