// OcppController: meter value sampling and packing, and the measurement containers it packs
// from.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/DebugDataContainer.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Stopwatch.hpp"
#include "ocpp/ocpp16/controller/MeterValueProviders.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ocpp {

using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;

namespace {

// The plug's energy register in whole Wh: its running total, the reading meterStart and
// meterStop take, so a central system sees one register that never goes back (the session's
// own energy only where the plug keeps no total).
Json energyRegister(const domain::PlugValues& pv) {
    // No reading of the plug's billing meter is no value, never 0.
    if (pv.bEnergyRegisterUnknown) return Json("");
    // The running total wins over pv.Energy whenever the statistics hold one, even if it is 0.
    const auto total = pv.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
    const double wh = total != pv.statistics.end() ? total->second : pv.Energy;
    // The fraction is cut off, not rounded: 12345.9 Wh is reported as 12345.
    return static_cast<std::int64_t>(std::trunc(wh));
}

}  // namespace

// Keys are measurand names without their dots, the form packMeterValueObjects looks up. An empty
// string marks a value that is not available, which is dropped when packing.
MeterValueContainer getOCPPMeterValues(const domain::PlugValues& pv) {
    MeterValueContainer values;
    values.emplace("EnergyActiveImportRegister", energyRegister(pv));
    values.emplace("PowerActiveImport", pv.MeasuredPower);
    // The capacity check avoids a division by zero; 30 remaining of 60 gives 50.0.
    values.emplace("SoC", pv.TotalBatteryCapacity > 0.0
                              ? Json(100.0 * pv.RemainingBatteryCapacity / pv.TotalBatteryCapacity)
                              : Json(""));
    // emplace leaves an existing key alone, so a statistic cannot replace one of the three values
    // set above.
    for (const auto& [key, value] : pv.statistics) values.emplace(key, value);
    return values;
}

// The names are present but empty. As the lookup stops at the first container that has a name, a
// debug value under either name is not reached.
MeterValueContainer getV2XMeterValues(const domain::PlugValues&) {
    return {{"EnergyActiveExportRegister", ""}, {"PowerActiveExport", ""}};
}

// Returns a copy of the plug's debug values, or an empty container if there is no debug container
// or no entry for the plug.
MeterValueContainer getDebugMeterValues(const domain::DebugDataContainer* debugContainer,
                                        const std::string& plug) {
    if (debugContainer == nullptr) return {};
    const auto it = debugContainer->meterValues.find(plug);
    if (it == debugContainer->meterValues.end()) return {};
    return MeterValueContainer(it->second.begin(), it->second.end());
}

namespace {

// A numeric 0 is a real reading and does not count as empty.
bool isEmptyMeterValue(const Json& value) {
    return value.is_null() ||
           (value.is_string() && (value.get_ref<const std::string&>().empty() ||
                                  value.get_ref<const std::string&>() == "None"));
}

// The result is a view into the argument and must not outlive it. Text made up of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// ['a', 'b', ''] as the log shows a list of names.
std::string listText(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + names[i] + "'";
    }
    return out + "]";
}

}  // namespace

// The unit is left out when the message model knows none for the key; packMeterValueObjects later
// takes its absence as the sign of an unknown measurand.
Json OcppController::_formatMeterValue(const std::string& key, const Json& value) {
    Json entry = {{"measurand", key}, {"value", value}};
    if (const auto unit = SampledValue::allowedMeasurandUnit(key)) entry["unit"] = std::string(*unit);
    return entry;
}

// Builds one record for a plug: each requested name is trimmed, stripped of its dots, looked up in
// three containers and formatted. Names that are malformed, not found, empty or unknown are
// skipped, so valuesList may end up empty. register_, if given, replaces the plug's energy total
// for this record only.
Json OcppController::packMeterValueObjects(const std::string& plug,
                                           const std::vector<std::string>& meterValueSampledData,
                                           std::optional<double> register_) {
    framework::Stopwatch watch;
    watch.start();
    // May be null; a default-constructed PlugValues then stands in.
    const domain::PlugValuesPtr pv = cpc != nullptr ? cpc->getPlugValues(plug) : getPlugValues(plug);
    const domain::PlugValues none;
    domain::PlugValues judged;
    // The override goes into a copy, so the plug's shared values stay untouched. The unknown flag
    // has to be cleared too, or energyRegister would return an empty value before it looks at the
    // total.
    if (register_) {
        judged = pv ? *pv : none;
        judged.statistics[domain::PlugStatistics::ENERGY_TOTAL] = *register_;
        judged.bEnergyRegisterUnknown = false;
    }
    const domain::PlugValues& values = register_ ? judged : pv ? *pv : none;
    // The order is the precedence: the first container holding a name supplies its value.
    const std::array<MeterValueContainer, 3> containers{
        getOCPPMeterValues(values), getV2XMeterValues(values),
        getDebugMeterValues(_debugContainer, plug)};

    Json record = {{"connectorId", values.connectorId},
                   {"timestamp", getOcppTimestamp(loop().wallSeconds())},
                   {"valuesList", Json::array()}};
    std::vector<std::string> configured;
    const std::vector<std::string>* names = &meterValueSampledData;
    // An empty argument means the configured list.
    if (meterValueSampledData.empty()) {
        const Json text = ocppConfiguration_->defaultParameter("MeterValuesSampledData");
        const std::string list = text.is_string() ? text.get<std::string>() : std::string();
        std::size_t from = 0;
        // Empty parts are kept, so "A,,B" gives "A", "" and "B", and an empty setting gives one
        // empty name; the loop below logs and skips them. At the last part comma is npos, and
        // substr cuts the oversized length at the end of the text.
        for (;;) {
            const std::size_t comma = list.find(',', from);
            configured.push_back(list.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        names = &configured;
    }
    Json& list = record["valuesList"];
    std::string attribute;
    for (const std::string& name : *names) {
        if (name.empty()) {
            log_->info("!!! packMeterValueObjects mal-formed comma found in " + listText(*names));
            continue;
        }
        // A name of blanks only passes the check above and becomes empty here; badDot then starts
        // as true and the name is skipped.
        const std::string key(trimmed(name));
        attribute.clear();
        bool badDot = key.empty();
        std::size_t from = 0;
        // Joins the parts between the dots: "Energy.Active.Import.Register" becomes
        // "EnergyActiveImportRegister". An empty part, from a leading, trailing or doubled dot,
        // makes the name malformed: in "SoC." the second part starts and ends at 4.
        while (!badDot) {
            const std::size_t dot = key.find('.', from);
            const std::size_t end = dot == std::string::npos ? key.size() : dot;
            if (end == from) badDot = true;
            attribute.append(key, from, end - from);
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        if (badDot) {
            log_->info("!!! packMeterValueObjects mal-formed full stop found in " + key);
            continue;
        }
        const Json* value = nullptr;
        for (const MeterValueContainer& container : containers) {
            if (const auto it = container.find(attribute); it != container.end()) {
                value = &it->second;
                break;
            }
        }
        if (value == nullptr) continue;
        Json entry = _formatMeterValue(key, *value);
        // Runs after _formatMeterValue, so these units replace the one it chose or supply one
        // where it found none.
        if (ocppVersion_ == VERSION_16_JSON) {
            if (key == SampledValue::MEASURAND_CURRENT_EXPORT ||
                key == SampledValue::MEASURAND_CURRENT_IMPORT)
                entry["unit"] = std::string(SampledValue::UNIT_A);
            else if (key == SampledValue::MEASURAND_VOLTAGE)
                entry["unit"] = std::string(SampledValue::UNIT_V);
        }
        // Tested before the unit, so a value that is merely unavailable is dropped without a log
        // line.
        if (isEmptyMeterValue(entry["value"])) continue;
        // A name the message model does not know has no unit: no MeterValues can carry it.
        if (!entry.contains("unit")) {
            log_->info("!!! packMeterValueObjects unknown measurand " + key);
            continue;
        }
        list.push_back(std::move(entry));
    }
    const double elapsed = watch.elapsed();
    if (elapsed > MAX_TIME_PACK_METER_VALUES)
        log_->info("!!! GET REQUEST PARAMS IN OCPP TOOK " + framework::valueText(Json(elapsed)) +
                   " SECONDS (threshold = " + framework::valueText(Json(MAX_TIME_PACK_METER_VALUES)) +
                   " seconds)");
    return record;
}

// A triggered call sends one reading for a connector, with no transaction attached. Otherwise the
// transaction's state decides: running sends a reading, stopped does nothing, and one in neither
// list goes to startSamplingMeterValuesOnConnector.
void OcppController::sampleMeterValuesAndSend(const domain::SessionPtr& transaction, bool triggered,
                                              std::optional<int> connectorId) {
    if (!ocpProtocol) return;
    if (triggered) {
        // Ids of 0 or below are turned away before the plug lookup, so such a trigger sends
        // nothing.
        if (!connectorId || *connectorId <= 0) return;
        const std::optional<std::string> plug = getPlugBy(*connectorId);
        if (!plug) return;
        const Json packed = packMeterValueObjects(*plug);
        const double sampled = loop().wallSeconds();
        ocpProtocol->meterValuesOCPP(nullptr, packed, sampled,
                                     {.triggered = true, .connectorId = connectorId});
        return;
    }
    if (!transaction) return;
    // The sampling holds the session record it was started with; a record restored meanwhile
    // is the same session by its id.
    const auto same = [&transaction](const domain::SessionPtr& s) {
        // Empty ids are excluded, or two different records without an id would count as the same
        // session.
        return s == transaction || (s && !s->sessionId.empty() && s->sessionId == transaction->sessionId);
    };
    const auto running = getRunningTransactionList();
    if (std::any_of(running.begin(), running.end(), same)) {
        const Json packed = packMeterValueObjects(transaction->plug);
        const double sampled = loop().wallSeconds();
        ocpProtocol->meterValuesOCPP(transaction, packed, sampled);
        return;
    }
    const auto stopped = getStoppedTransactionList();
    if (std::any_of(stopped.begin(), stopped.end(), same)) return;
    // No reading is sent on this path; a transaction without a connector id is passed on with 0.
    ocpProtocol->startSamplingMeterValuesOnConnector(transaction, transaction->connectorId.value_or(0));
}

}  // namespace ocpp
