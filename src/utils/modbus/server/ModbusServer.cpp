/*
 * Answers Modbus register reads from the live plug map. The TCP server calls read() for a
 * well-formed request; read() has refresh() rewrite the register map, lets the coder turn it into
 * words and cuts out the requested range. ambrelReady() supplies the two pointers refresh() works
 * from; before that call only the layout version, serial number and uptime carry values. The
 * server does not own the objects behind those pointers, so they must outlive it.
 */
#include "utils/modbus/server/ModbusServer.hpp"

#include "utils/modbus/server/ModbusTcpServer.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/ChargeEndCauses.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Sessions.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "utils/modbus/Jandrel.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/server/ModbusServerRegisterData.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

namespace utils {

namespace {

const std::set<std::string> PREPARING = {domain::PlugValues::S_PLUGGED, domain::PlugValues::S_CONTRACT_AUTH,
                                         domain::PlugValues::S_INIT_CONNECTION, domain::PlugValues::S_CABLE_CHECK,
                                         domain::PlugValues::S_PRECHARGE};
// Welding detection follows the end of the energy transfer, before the session pauses or ends.
const std::set<std::string> SUSPENDED = {domain::PlugValues::S_SHUTDOWN, domain::PlugValues::S_SESSION_STOP,
                                         domain::PlugValues::S_WAIT_FOR_GRID, domain::PlugValues::S_WELDING_DETECTION};
const std::set<std::string> FINISHING = {domain::PlugValues::S_CHARGING_END, domain::PlugValues::S_AWAITING_UNLOCK};

// Turns a decimal serial into a 32-bit number. "0042" becomes 42, while an empty serial, one with
// a character other than a digit ("12A4") and one above 4294967295 all give 0.
std::uint32_t serialNumberOf(const std::string& serial) {
    std::uint32_t value = 0;
    for (const char c : serial) {
        if (c < '0' || c > '9') return 0;
        // Computed in 64 bits so that a value past the 32-bit range is noticed instead of wrapping
        // to a plausible wrong number.
        const std::uint64_t next = std::uint64_t(value) * 10 + std::uint64_t(c - '0');
        if (next > 0xFFFFFFFFu) return 0;
        value = static_cast<std::uint32_t>(next);
    }
    return value;
}

}  // namespace

ModbusServer::ModbusServer(framework::Loop& loop, const framework::ConfigBase& config, Endian byteOrder,
                           Endian wordOrder, ModbusServerOptions options)
    : loop_(loop), config_(config), byteOrder_(byteOrder), wordOrder_(wordOrder), startTime_(loop.monotonic()),
      map_(std::make_shared<ModbusServerRegisterData>()),
      coder_(std::make_unique<Jandrel>(framework::getLogger("ModbusServer"), map_, wordOrder, byteOrder)) {
    // The word source captures this object. The connection limit is raised to at least 1, as a
    // configured -1 would otherwise turn into a huge unsigned number.
    server_ = std::make_unique<ModbusTcpServer>(
        loop, [this](int address, int count) { return read(address, count); },
        ModbusTcpServerOptions{.address = options.address,
                               .port = options.port,
                               .maxConnections = static_cast<std::size_t>(std::max<std::int64_t>(
                                   config.getInt("Dispenser/Modbus/MaxConnections",
                                                 static_cast<std::int64_t>(ModbusTcpServerOptions{}.maxConnections)),
                                   1))});
    server_->listen();
}

// The TCP server goes first, while the map and coder that its word source reaches through read()
// still exist.
ModbusServer::~ModbusServer() { server_.reset(); }

std::uint16_t ModbusServer::port() const { return server_->port(); }

void ModbusServer::ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) {
    cpc_ = &cpc;
    plugs_ = &plugs;
}

// The tests run in order and the first match decides. The end cause is looked at only for the
// SUSPENDED states.
int ModbusServer::plugStateCode(const std::string& state, std::string_view endCause) {
    using PV = domain::PlugValues;
    if (state == PV::S_READY) return 0;
    if (PREPARING.contains(state)) return 1;
    if (state == PV::S_CURRENT_DEMAND) return 2;
    if (SUSPENDED.contains(state)) return domain::ChargeEndCauses::suspendedByCharger(endCause) ? 3 : 4;
    if (FINISHING.contains(state)) return 5;
    if (state == PV::S_RESERVED) return 6;
    if (domain::isIn(state, PV::ERROR_STATES)) return 8;
    return 7;
}

// Works in two passes: registers go to 0 first, so a plug without values leaves no old numbers
// behind, then the known values are set by field name. Names are built as strings and must match
// those declared in ModbusServerRegisterData, for example plug3ActivePower.
void ModbusServer::refresh() {
    const auto set = [this](const std::string& name, nlohmann::ordered_json value) { map_->field(name)->value = std::move(value); };
    for (const auto& field : map_->fields())
        if (field.modbusRegister) field.modbusRegister->value = 0;
    set("chargePointLayoutVersion", layoutVersion());
    set("chargePointSerialNumber", serialNumberOf(config_.getString("Device/Serial")));
    set("chargePointUptime", static_cast<std::uint32_t>(loop_.monotonic() - startTime_));
    set("chargePointActivePower", 0.0);
    set("chargePointMaximumPower", 0.0);
    if (!plugs_) return;
    set("chargePointReady", 1);
    int n = 0;
    int charging = 0;
    double power = 0.0;
    double maximum = 0.0;
    for (const auto& [name, values] : *plugs_) {
        if (n >= MAX_PLUGS) break;
        // The number is used up before the null check, so later plugs keep their blocks: if the
        // second of three entries is null, the third is still plug2 at register 300.
        const std::string prefix = "plug" + std::to_string(n++);
        if (!values) continue;
        const domain::PlugValues& pv = *values;
        const int state = plugStateCode(pv.genericControllerState, pv.ChargeEndCause);
        charging += state == 2;
        power += pv.MeasuredPower;
        // An AC plug is served its input current and a voltage of 0, other plugs their measured
        // current and external DC voltage.
        const bool ac = pv.type == domain::PlugValues::PLUG_TYPE_AC;
        const auto total = pv.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
        set(prefix + "State", state);
        set(prefix + "ErrorCode", pv.ErrorCode >= 0 && pv.ErrorCode <= 0xFFFF ? pv.ErrorCode : 0xFFFF);
        set(prefix + "ActivePower", pv.MeasuredPower);
        set(prefix + "Current", ac ? pv.ACCurrentInput1 : pv.MeasuredCurrent);
        set(prefix + "Voltage", ac ? 0.0 : pv.MeasuredDCVoltageExtern);
        set(prefix + "StateOfCharge",
            pv.TotalBatteryCapacity > 0 ? pv.RemainingBatteryCapacity * 100.0 / pv.TotalBatteryCapacity : 0.0);
        set(prefix + "SessionEnergy", pv.Energy);
        set(prefix + "MeterReading", total == pv.statistics.end() ? 0.0 : total->second);
        set(prefix + "MaximumPower", pv.MaxPower);
        maximum += pv.MaxPower;
        // The time its transaction ran, on the session's own stopwatch (no wall clock step in it).
        const domain::SessionPtr session =
            cpc_ ? cpc_->getSessions({.plug = name, .sessionState = domain::Sessions::ACTIVE_STATES}) : nullptr;
        // Without an active session the duration is 0. The clamp below is needed because
        // converting a double outside the uint32 range is undefined.
        const double ran = session ? session->fTransactionRunningTime : 0.0;
        set(prefix + "SessionDuration", static_cast<std::uint32_t>(std::clamp(ran, 0.0, 4294967295.0)));
    }
    set("chargePointMaximumPower", maximum);
    set("chargePointNumberOfPlugs", static_cast<int>(plugs_->size()));
    set("chargePointChargingPlugs", charging);
    set("chargePointActivePower", power);
}

std::optional<std::vector<std::uint16_t>> ModbusServer::read(int address, int count) {
    refresh();
    const auto words = coder_->getAddressedEncodedValues();
    // A register that did not encode would shift every later one: serve nothing then.
    if (words.size() != WORDS) {
        if (!encodeFaultLogged_)
            framework::getLogger("ModbusServer")->error("Modbus server: register map encoded to %i words, not %i",
                                                        static_cast<int>(words.size()), static_cast<int>(WORDS));
        encodeFaultLogged_ = true;
        return std::nullopt;
    }
    encodeFaultLogged_ = false;
    // The sign tests come first because a negative address would wrap when cast: -1 with a count
    // of 1 would sum to 0 and pass. Address 1098 with count 2 reads the last two registers;
    // address 1099 with count 2 ends at 1101 and yields nothing, which the TCP server answers with
    // exception 2.
    if (address < 0 || count < 0 || static_cast<std::size_t>(address) + static_cast<std::size_t>(count) > words.size())
        return std::nullopt;
    return std::vector<std::uint16_t>(words.begin() + address, words.begin() + address + count);
}

}  // namespace utils
