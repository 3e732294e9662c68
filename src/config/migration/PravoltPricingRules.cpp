// Pricing rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"

#include <array>
#include <cstdlib>

namespace config::pravolt::rules {

namespace {

// Rewrites the Pricing section in place, in two steps. The first gathers BasicValues,
// DiscountValues and OverstayValues under Tariff1; the second turns the one discount and its time
// window inside Tariff1 into separate discounts and a list of periods. The second reads
// Tariff1/Discount, which the first produces, so a 3.6 tree needs them in that order. A filled
// Tariff1 or a filled DiscountPeriods ends the matching rule before it writes.
bool missingOrEmptyList(const Json& value) { return value.is_null() || (value.is_array() && value.empty()); }

// "{:02}" of a window value: whole numbers padded with zeros to two digits (after the sign).
std::string twoDigits(const Json& value, std::string_view what) {
    std::string digits;
    bool negative = false;
    if (value.is_boolean()) {
        digits.assign(1, value.get<bool>() ? '1' : '0');
    } else if (value.is_number_unsigned()) {
        digits = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        negative = number < 0;
        digits = std::to_string(number);
        // The sign is cut from the text instead of negating the number, which would overflow for
        // the smallest 64-bit value.
        if (negative) digits.erase(0, 1);
    } else if (value.is_number_float()) {
        digits = framework::floatText(value.get<double>());
        negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.erase(0, 1);
    } else {
        // Null ends up here too, so a window with one of its four values absent is an error and is
        // not read as zero.
        throw ConfigTreeError("the discount window value " + std::string(what) + " is not a number but " +
                              value.type_name());
    }
    // The sign uses up one of the two columns: 7 becomes "07", -7 stays "-7" and 123 stays "123".
    const std::size_t width = negative ? 1 : 2;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

}  // namespace

void pricingFrom3_6To3_7(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Pricing")) return;
    if (!missingOrEmpty(previousConfig["Pricing"], "Tariff1")) return;

    if (!missingOrEmpty(previousConfig, "Plugs")) {
        const Json& configured = get(previousConfig["Plugs"], "ConfiguredPlugs");
        // Pricing is known to exist here, so the lookup adds no entry and `configured` stays a
        // valid reference into the tree.
        if (!missingOrEmptyList(configured)) Pravolt::setValue(previousConfig["Pricing"], "PlugsTariff1", configured);
    }
    Json& pricing = previousConfig["Pricing"];

    Json tariff = Json::object();
    if (!missingOrEmpty(pricing, "BasicValues")) {
        // A copy, because the writes below add keys to `pricing` and may move the entry that is
        // being read.
        const Json basicValues = pricing["BasicValues"];
        requireSection(basicValues, "Pricing/BasicValues");
        for (const auto* key : {"Currency", "cvmFreeLimit", "MinimumPaymentFee", "roundPriceToMultipleSubunit"}) {
            Pravolt::setValue(pricing, key, get(basicValues, key));
        }
        Json basic = Json::object();
        for (const auto* key : {"ElectricityPrice", "ChargingTimeFee", "ParkingTimeFee", "MaxUsageTime",
                                "minimumThresholdEnergy", "minimumThresholdTime", "informationText"}) {
            // A key absent from BasicValues is stored as null, so Basic has the same seven entries
            // whatever the source held.
            basic[key] = get(basicValues, key);
        }
        Pravolt::setValue(tariff, "Basic", std::move(basic));
    }
    if (!missingOrEmpty(pricing, "DiscountValues")) Pravolt::setValue(tariff, "Discount", pricing["DiscountValues"]);
    if (!missingOrEmpty(pricing, "OverstayValues")) Pravolt::setValue(tariff, "Overstay", pricing["OverstayValues"]);
    // Written even when nothing was collected. An empty Tariff1 still counts as missing, so it
    // does not block a later run.
    Pravolt::setValue(pricing, "Tariff1", std::move(tariff));
}

void pricingFrom3_7To3_8(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Pricing")) return;
    Json& pricing = previousConfig["Pricing"];
    if (missingOrEmpty(pricing, "Tariff1")) return;
    Json& tariff = pricing["Tariff1"];
    if (missingOrEmpty(tariff, "Discount")) return;
    Json& discountSection = tariff["Discount"];
    // Missing means null or an empty map here, so a discount of 0 is still migrated.
    if (missingOrEmpty(discountSection, "Discount")) return;
    if (!missingOrEmptyList(get(discountSection, "DiscountPeriods"))) return;

    // Copied because the loop adds keys to the same section and may move the original entry.
    const Json discount = discountSection["Discount"];
    for (const auto* key : {"EnergyDiscount", "ChargingTimeDiscount", "ParkingTimeDiscount", "OverUsageDiscount"}) {
        Pravolt::setValue(discountSection, key, discount);
    }
    const Json startHour = get(discountSection, "DiscountStartTimeHour");
    const Json startMinute = get(discountSection, "DiscountStartTimeMin");
    const Json endHour = get(discountSection, "DiscountEndTimeHour");
    const Json endMinute = get(discountSection, "DiscountEndTimeMin");

    Json periods = Json::array();
    // If none of the four values counts as true, the list stays empty. Otherwise one period is
    // built: 22, 0, 6 and 30 give StartTime "22:00" and EndTime "06:30".
    if (framework::isTruthy(startHour) || framework::isTruthy(startMinute) || framework::isTruthy(endHour) ||
        framework::isTruthy(endMinute)) {
        Json period = Json::object();
        period["StartTime"] = twoDigits(startHour, "DiscountStartTimeHour") + ":" + twoDigits(startMinute, "DiscountStartTimeMin");
        period["EndTime"] = twoDigits(endHour, "DiscountEndTimeHour") + ":" + twoDigits(endMinute, "DiscountEndTimeMin");
        periods.push_back(std::move(period));
    }
    Pravolt::setValue(discountSection, "DiscountPeriods", std::move(periods));
}

}  // namespace config::pravolt::rules
