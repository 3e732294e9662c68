/*
 * Declares the MeterValues message as records nested three deep, whose fields come from rows of
 * name, role and initial text. Node's shared code reads, writes and prints them from those rows,
 * so a changed row alters both the wire JSON and the stored form. The wire payload leaves out
 * local fields and empty optional ones, while the export holds every field, so that fromExport and
 * fromExportText can rebuild a request from it. The constants fix the texts of measurands,
 * contexts and units, and allowedMeasurandUnit links a measurand to its unit.
 */
#pragma once
// MeterValues request. The readings go in one of two layouts: OCPP 1.6 fills `meterValue` with
// MeterValueList records whose `sampledValue` lists hold the sampled values; OCPP 1.5 fills
// `values` with MeterValueList records whose `value` lists hold them. The other layout's fields
// keep their empty text.

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ocpp {

// The roles in the field rows decide what Node::writePayload sends. `Action` is Local, so it stays
// out of the payload but is part of the export; `connectorId` is Required and is written even when
// empty; the other three are Optional and vanish when empty. A request with connectorId "1" and
// one record in `meterValue` goes out as {"connectorId":"1","meterValue":[...]}, without
// `transactionId` or `values`.
class MeterValuesRequest : public ChargeboxMessage {
  public:
    // One reading moment.
    class MeterValueList : public Node {
      public:
        // One sampled value, with the vocabulary of measurands, contexts and units.
        class SampledValue : public Node {
          public:
            // Adding a measurand takes three edits: the constant, its row in ALLOWED_MEASURANDS
            // and the array size, now 57. One row too many does not compile, but a size above the
            // number of rows leaves pairs of empty texts at the end, and an empty measurand would
            // then get an empty unit instead of none.
            static constexpr std::string_view MEASURAND_ENERGY_ACTIVE_EXPORT_REGISTER =
                "Energy.Active.Export.Register";
            // OCPP takes a sampled value without a measurand as this one. allowedMeasurandUnit
            // does not apply that default: an empty `measurand` matches no row and gives no unit.
            static constexpr std::string_view MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER =
                "Energy.Active.Import.Register";
            // The unit follows active or reactive, not register or interval: the reactive energies
            // are listed with "varh" and the active ones with "Wh".
            static constexpr std::string_view MEASURAND_ENERGY_REACTIVE_EXPORT_REGISTER =
                "Energy.Reactive.Export.Register";
            static constexpr std::string_view MEASURAND_ENERGY_REACTIVE_IMPORT_REGISTER =
                "Energy.Reactive.Import.Register";
            // An interval measurand is the energy of one interval, while a register is a running
            // meter total. Both carry the same unit, so only the measurand text tells them apart.
            static constexpr std::string_view MEASURAND_ENERGY_ACTIVE_EXPORT_INTERVAL =
                "Energy.Active.Export.Interval";
            static constexpr std::string_view MEASURAND_ENERGY_ACTIVE_IMPORT_INTERVAL =
                "Energy.Active.Import.Interval";
            static constexpr std::string_view MEASURAND_ENERGY_REACTIVE_EXPORT_INTERVAL =
                "Energy.Reactive.Export.Interval";
            static constexpr std::string_view MEASURAND_ENERGY_REACTIVE_IMPORT_INTERVAL =
                "Energy.Reactive.Import.Interval";
            static constexpr std::string_view MEASURAND_POWER_ACTIVE_EXPORT = "Power.Active.Export";
            static constexpr std::string_view MEASURAND_POWER_ACTIVE_IMPORT = "Power.Active.Import";
            static constexpr std::string_view MEASURAND_POWER_REACTIVE_EXPORT =
                "Power.Reactive.Export";
            static constexpr std::string_view MEASURAND_POWER_REACTIVE_IMPORT =
                "Power.Reactive.Import";
            static constexpr std::string_view MEASURAND_POWER_OFFERED = "Power.Offered";
            // The unit text differs within this group: export and import are listed with "Amp",
            // Current.Offered with "A". Code that compares unit texts has to accept both for
            // amperes.
            static constexpr std::string_view MEASURAND_CURRENT_EXPORT = "Current.Export";
            static constexpr std::string_view MEASURAND_CURRENT_IMPORT = "Current.Import";
            static constexpr std::string_view MEASURAND_CURRENT_OFFERED = "Current.Offered";
            static constexpr std::string_view MEASURAND_VOLTAGE = "Voltage";
            static constexpr std::string_view MEASURAND_TEMPERATURE = "Temperature";
            // Listed with "Percent", as are the four battery capacity measurands further down, so
            // a value under that unit is a share and not an amount of energy.
            static constexpr std::string_view MEASURAND_SOC = "SoC";
            static constexpr std::string_view MEASURAND_FREQUENCY = "Frequency";
            static constexpr std::string_view MEASURAND_RPM = "RPM";
            // The charger's own measurands. The texts are sent and stored exactly so, including
            // "MinimumBatteryVoltage" under the MAXIMUM constant and the lower-case beginnings.
            static constexpr std::string_view MEASURAND_PHEVID = "PHEVID";
            static constexpr std::string_view MEASURAND_AVAILABLE_CURRENT = "AvailableCurrent";
            static constexpr std::string_view MEASURAND_REQUEST_CURRENT = "RequestCurrent";
            // The one voltage listed with "V"; the other voltage measurands are listed with
            // "Volt".
            static constexpr std::string_view MEASURAND_REQUEST_DC_VOLTAGE = "RequestDCVoltage";
            static constexpr std::string_view MEASURAND_AVAILABLE_DISCHARGE_CURRENT =
                "AvailableDischargeCurrent";
            static constexpr std::string_view MEASURAND_MAXIMUM_DISCHARGE_CURRENT_EV =
                "MaximumDischargeCurrentEV";
            // The sign is part of the text, "-" for this rail and "+" for the next one. Both are
            // listed with "kOhm", and a text that has lost its sign, such as "DC Insulation",
            // finds no row.
            static constexpr std::string_view MEASURAND_IMD_NEG_RAIL_INSULATION = "DC-Insulation";
            static constexpr std::string_view MEASURAND_IMD_POS_RAIL_INSULATION = "DC+Insulation";
            static constexpr std::string_view MEASURAND_TOTAL_BATTERY_CAPACITY =
                "TotalBatteryCapacity";
            static constexpr std::string_view MEASURAND_BULK_CHARGE_CAPACITY = "BulkChargeCapacity";
            static constexpr std::string_view MEASURAND_REMAINING_BATTERY_CAPACITY =
                "RemainingBatteryCapacity";
            static constexpr std::string_view MEASURAND_MINIMAL_BATTERY_CAPACITY =
                "MinimalBatteryCapacity";
            static constexpr std::string_view MEASURAND_CHARGER_PROTOCOL = "ChargerProtocol";
            static constexpr std::string_view MEASURAND_PHEV_PROTOCOL = "PHEVProtocol";
            static constexpr std::string_view MEASURAND_CHARGE_END_CAUSE = "ChargeEndCause";
            // The digit is matched like any other character: inputs 1 to 3 have rows, while
            // "ACCurrentInput" or "ACCurrentInput4" would get no unit.
            static constexpr std::string_view MEASURAND_AC_CURRENT_INPUT_1 = "ACCurrentInput1";
            static constexpr std::string_view MEASURAND_AC_CURRENT_INPUT_2 = "ACCurrentInput2";
            static constexpr std::string_view MEASURAND_AC_CURRENT_INPUT_3 = "ACCurrentInput3";
            static constexpr std::string_view MEASURAND_EV_TYPE = "EvType";
            // Both time measurands are listed with "s", so two minutes are the value 120.
            static constexpr std::string_view MEASURAND_CHARGING_TIME = "ChargingTime";
            static constexpr std::string_view MEASURAND_REMAINING_CHARGING_TIME =
                "RemainingChargingTime";
            static constexpr std::string_view MEASURAND_ERROR_CODE = "ErrorCode";
            static constexpr std::string_view MEASURAND_MODULE_DC_VOLTAGES = "ModuleDCVoltages";
            static constexpr std::string_view MEASURAND_MODULE_DC_CURRENTS = "ModuleDCCurrents";
            static constexpr std::string_view MEASURAND_MODULE_AC_VOLTAGES = "ModuleACVoltages";
            static constexpr std::string_view MEASURAND_AVAILABLE_DC_VOLTAGE = "AvailableDCVoltage";
            static constexpr std::string_view MEASURAND_MEASURED_DC_VOLTAGE_INTERN =
                "MeasuredDCVoltageIntern";
            static constexpr std::string_view MEASURAND_MODULE_ERRORS = "ModuleErrors";
            static constexpr std::string_view MEASURAND_CHARGE_SESSION_TYPE = "ChargeSessionType";
            static constexpr std::string_view MEASURAND_EXPORT_ENERGY = "ExportEnergy";
            static constexpr std::string_view MEASURAND_EXPORT_ENERGY_TOTAL = "ExportEnergyTotal";
            static constexpr std::string_view MEASURAND_MAXIMUM_BATTERY_VOLTAGE =
                "MinimumBatteryVoltage";
            static constexpr std::string_view MEASURAND_LLIMIT_POTENTIAL_AC = "lLimitPotentialAC";
            static constexpr std::string_view MEASURAND_REQUEST_MIN_POWER_AC = "requestMinPowerAC";
            static constexpr std::string_view MEASURAND_REQUEST_MAX_POWER_AC = "requestMaxPowerAC";
            static constexpr std::string_view MEASURAND_ALLOWED_MAX_POWER_AC = "allowedMaxPowerAC";

            // Contexts have no table of allowed texts as the measurands do; `context` is a plain
            // text field, and these constants only keep the spelling in one place.
            static constexpr std::string_view CONTEXT_INTERRUPTION_BEGIN = "Interruption.Begin";
            static constexpr std::string_view CONTEXT_INTERRUPTION_END = "Interruption.End";
            static constexpr std::string_view CONTEXT_OTHER = "Other";
            static constexpr std::string_view CONTEXT_SAMPLE_CLOCK = "Sample.Clock";
            // The context OCPP assumes when none is given. An empty `context` is left out of the
            // payload, so the receiver takes such a reading as a periodic one.
            static constexpr std::string_view CONTEXT_SAMPLE_PERIODIC = "Sample.Periodic";
            static constexpr std::string_view CONTEXT_TRANSACTION_BEGIN = "Transaction.Begin";
            static constexpr std::string_view CONTEXT_TRANSACTION_END = "Transaction.End";
            static constexpr std::string_view CONTEXT_TRIGGER = "Trigger";

            // ALLOWED_MEASURANDS pairs energy and power with the base units and not with the kilo
            // forms. A value sent under a unit looked up there has to be in that base unit: 7.4 kW
            // becomes 7400 with "W".
            static constexpr std::string_view UNIT_WH = "Wh";
            static constexpr std::string_view UNIT_KWH = "kWh";
            static constexpr std::string_view UNIT_VARH = "varh";
            static constexpr std::string_view UNIT_KVARH = "kvarh";
            static constexpr std::string_view UNIT_W = "W";
            static constexpr std::string_view UNIT_KW = "kW";
            static constexpr std::string_view UNIT_VA = "VA";
            static constexpr std::string_view UNIT_KVA = "kVA";
            static constexpr std::string_view UNIT_VAR = "var";
            static constexpr std::string_view UNIT_KVAR = "kvar";
            // "Amp" and "Volt" are the OCPP 1.5 spellings, "A" and "V" those of OCPP 1.6. The
            // table uses both styles, so the unit found for a measurand does not depend on the
            // layout the request uses.
            static constexpr std::string_view UNIT_AMP = "Amp";
            static constexpr std::string_view UNIT_A = "A";
            static constexpr std::string_view UNIT_VOLT = "Volt";
            static constexpr std::string_view UNIT_V = "V";
            static constexpr std::string_view UNIT_CELSIUS = "Celsius";
            static constexpr std::string_view UNIT_PERCENT = "Percent";
            // A real text and not an empty one, so an optional `unit` set to it is still sent, as
            // "Unknown". It stands for measurands listed without a physical unit, such as PHEVID
            // or ErrorCode. That differs from the none of allowedMeasurandUnit, which means that
            // the measurand has no row at all.
            static constexpr std::string_view UNIT_NONE = "Unknown";
            static constexpr std::string_view UNIT_TIME = "s";
            static constexpr std::string_view UNIT_HZ = "Hz";
            // The same text as MEASURAND_RPM; only the field it is put in tells the unit from the
            // measurand.
            static constexpr std::string_view UNIT_RPM = "RPM";
            static constexpr std::string_view UNIT_KILO_OHM = "kOhm";

            // Every measurand, in declaration order, with the unit it is reported with.
            static constexpr std::array<std::pair<std::string_view, std::string_view>, 57>
                ALLOWED_MEASURANDS{{
                    {MEASURAND_ENERGY_ACTIVE_EXPORT_REGISTER, UNIT_WH},
                    {MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER, UNIT_WH},
                    {MEASURAND_ENERGY_REACTIVE_EXPORT_REGISTER, UNIT_VARH},
                    {MEASURAND_ENERGY_REACTIVE_IMPORT_REGISTER, UNIT_VARH},
                    {MEASURAND_ENERGY_ACTIVE_EXPORT_INTERVAL, UNIT_WH},
                    {MEASURAND_ENERGY_ACTIVE_IMPORT_INTERVAL, UNIT_WH},
                    {MEASURAND_ENERGY_REACTIVE_EXPORT_INTERVAL, UNIT_VARH},
                    {MEASURAND_ENERGY_REACTIVE_IMPORT_INTERVAL, UNIT_VARH},
                    {MEASURAND_POWER_ACTIVE_EXPORT, UNIT_W},
                    {MEASURAND_POWER_ACTIVE_IMPORT, UNIT_W},
                    {MEASURAND_POWER_REACTIVE_EXPORT, UNIT_VAR},
                    {MEASURAND_POWER_REACTIVE_IMPORT, UNIT_VAR},
                    {MEASURAND_POWER_OFFERED, UNIT_W},
                    {MEASURAND_CURRENT_EXPORT, UNIT_AMP},
                    {MEASURAND_CURRENT_IMPORT, UNIT_AMP},
                    {MEASURAND_CURRENT_OFFERED, UNIT_A},
                    {MEASURAND_VOLTAGE, UNIT_VOLT},
                    {MEASURAND_TEMPERATURE, UNIT_CELSIUS},
                    {MEASURAND_SOC, UNIT_PERCENT},
                    {MEASURAND_FREQUENCY, UNIT_HZ},
                    {MEASURAND_RPM, UNIT_RPM},
                    {MEASURAND_PHEVID, UNIT_NONE},
                    {MEASURAND_AVAILABLE_CURRENT, UNIT_A},
                    {MEASURAND_REQUEST_CURRENT, UNIT_A},
                    {MEASURAND_REQUEST_DC_VOLTAGE, UNIT_V},
                    {MEASURAND_AVAILABLE_DISCHARGE_CURRENT, UNIT_A},
                    {MEASURAND_MAXIMUM_DISCHARGE_CURRENT_EV, UNIT_A},
                    {MEASURAND_IMD_NEG_RAIL_INSULATION, UNIT_KILO_OHM},
                    {MEASURAND_IMD_POS_RAIL_INSULATION, UNIT_KILO_OHM},
                    {MEASURAND_TOTAL_BATTERY_CAPACITY, UNIT_PERCENT},
                    {MEASURAND_BULK_CHARGE_CAPACITY, UNIT_PERCENT},
                    {MEASURAND_REMAINING_BATTERY_CAPACITY, UNIT_PERCENT},
                    {MEASURAND_MINIMAL_BATTERY_CAPACITY, UNIT_PERCENT},
                    {MEASURAND_CHARGER_PROTOCOL, UNIT_NONE},
                    {MEASURAND_PHEV_PROTOCOL, UNIT_NONE},
                    {MEASURAND_CHARGE_END_CAUSE, UNIT_NONE},
                    {MEASURAND_AC_CURRENT_INPUT_1, UNIT_A},
                    {MEASURAND_AC_CURRENT_INPUT_2, UNIT_A},
                    {MEASURAND_AC_CURRENT_INPUT_3, UNIT_A},
                    {MEASURAND_EV_TYPE, UNIT_NONE},
                    {MEASURAND_CHARGING_TIME, UNIT_TIME},
                    {MEASURAND_REMAINING_CHARGING_TIME, UNIT_TIME},
                    {MEASURAND_ERROR_CODE, UNIT_NONE},
                    {MEASURAND_MODULE_DC_VOLTAGES, UNIT_VOLT},
                    {MEASURAND_MODULE_DC_CURRENTS, UNIT_AMP},
                    {MEASURAND_MODULE_AC_VOLTAGES, UNIT_VOLT},
                    {MEASURAND_AVAILABLE_DC_VOLTAGE, UNIT_VOLT},
                    {MEASURAND_MEASURED_DC_VOLTAGE_INTERN, UNIT_VOLT},
                    {MEASURAND_MODULE_ERRORS, UNIT_NONE},
                    {MEASURAND_CHARGE_SESSION_TYPE, UNIT_NONE},
                    {MEASURAND_EXPORT_ENERGY, UNIT_WH},
                    {MEASURAND_EXPORT_ENERGY_TOTAL, UNIT_WH},
                    {MEASURAND_MAXIMUM_BATTERY_VOLTAGE, UNIT_VOLT},
                    {MEASURAND_LLIMIT_POTENTIAL_AC, UNIT_W},
                    {MEASURAND_REQUEST_MIN_POWER_AC, UNIT_W},
                    {MEASURAND_REQUEST_MAX_POWER_AC, UNIT_W},
                    {MEASURAND_ALLOWED_MAX_POWER_AC, UNIT_W},
                }};

            // The unit of a measurand text in ALLOWED_MEASURANDS; none for a text that is not
            // there.
            static constexpr std::optional<std::string_view> allowedMeasurandUnit(
                std::string_view measurand) noexcept {
                // A linear scan that ends at the first match. The names in the table all differ,
                // so the order of the rows does not affect the result.
                for (const auto& [name, unit] : ALLOWED_MEASURANDS) {
                    // The comparison is exact in case and length: "Voltage" gives "Volt",
                    // "voltage" gives none, and "ExportEnergy" does not match the row of
                    // "ExportEnergyTotal". The returned view points at a string literal, so it
                    // stays valid after the argument is gone.
                    if (name == measurand) return unit;
                }
                return std::nullopt;
            }

            // clang-format off
            OCPP_RECORD(SampledValue, Node,
                (value,     Required, Text(""))
                (context,   Optional, Text(""))
                (measurand, Optional, Text(""))
                (unit,      Optional, Text("")))
            // clang-format on
        };

        // clang-format off
        OCPP_RECORD(MeterValueList, Node,
            (value,        Optional, Text(""))
            (sampledValue, Optional, Text(""))
            (timestamp,    Required, Text("")))
        // clang-format on
    };

    // clang-format off
    OCPP_RECORD(MeterValuesRequest, ChargeboxMessage,
        (Action,        Local,    Text("MeterValues"))
        (connectorId,   Required, Text(""))
        (transactionId, Optional, Text(""))
        (values,        Optional, Text(""))
        (meterValue,    Optional, Text("")))
    // clang-format on

    // The map form with "Action" set to the action name.
    // The readings of "meterValue" as records; a text whose readings the stored form's reader
    // refuses is a MessageError, the plain fields are taken as they are.
    void readBody(JsonReader& reader) override;

    // Needed for any export of this record, since Node's own exportMessage throws.
    // Node::writeExport would build this map first and then write it; the override below skips the
    // map and writes the fields straight from their slots with writeDict, `Action` included. A
    // change to the content of one form has to be made in the other too.
    Json exportMessage() const override;
    void writeExport(PayloadWriter& writer) const override { writeDict(writer); }
    // Rebuilds a request from an export map of either layout. None for an empty map, for a map
    // without readings, and when the rebuild fails; a failure writes the line
    // "Error during import of message: <kind>,<text>" to the standard output.
    static std::optional<MeterValuesRequest> fromExport(const Json& exported);
    // The same from the export's JSON text, read straight into the record;
    // JsonReader::SyntaxError when the text is not JSON.
    static std::optional<MeterValuesRequest> fromExportText(std::string_view text);
};
// Placed after the outer class body, where all three types are complete, and listed from the
// innermost record outwards. The nested types need their qualified names here.
OCPP_RECORD_CLASS(MeterValuesRequest::MeterValueList::SampledValue)
OCPP_RECORD_CLASS(MeterValuesRequest::MeterValueList)
OCPP_RECORD_CLASS(MeterValuesRequest)

}  // namespace ocpp
