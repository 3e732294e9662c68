#include "api/i2c/I2cModels.hpp"

#include <cmath>

namespace api::i2c {

namespace {

template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::optional<int> dutyCycle(const Json& object, const std::string& member) {
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::nullopt;
    const std::vector<std::string> location = {"pca9634", member};
    double value = 0;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > 100)
            throw net::RestValidationError(location, "less_than_equal", "Input should be less than or equal to 100");
        value = static_cast<double>(it->get<std::int64_t>());
    } else if (it->is_number_float() && std::floor(it->get<double>()) == it->get<double>()) {
        value = it->get<double>();
    } else {
        throw net::RestValidationError(location, "int_type", "Input should be a valid integer");
    }
    if (value < 0)
        throw net::RestValidationError(location, "greater_than_equal", "Input should be greater than or equal to 0");
    if (value > 100)
        throw net::RestValidationError(location, "less_than_equal", "Input should be less than or equal to 100");
    return static_cast<int>(value);
}

Json channels(const char* type, const char* description) {
    Json properties = Json::object();
    for (const char* name : {"channel0", "channel1", "channel2", "channel3"})
        properties[name] = Json{{"anyOf", Json::array({Json{{"type", type}}, Json{{"type", "null"}}})},
                                {"description", description}};
    return properties;
}

Json nullableRef(const std::string& name) {
    return Json{{"anyOf", Json::array({net::RestRouter::ref(name), Json{{"type", "null"}}})}};
}

}  // namespace

I2cDeviceControl I2cDeviceControl::fromJson(const Json& body) {
    if (!body.is_object()) throw net::RestValidationError({}, "model_attributes_type", "Input should be an object");
    I2cDeviceControl control;
    auto it = body.find("pca9634");
    if (it == body.end() || it->is_null()) return control;
    if (!it->is_object())
        throw net::RestValidationError({"pca9634"}, "model_attributes_type", "Input should be an object");
    control.pca9634 = PCA9634{dutyCycle(*it, "channel0"), dutyCycle(*it, "channel1"), dutyCycle(*it, "channel2"),
                              dutyCycle(*it, "channel3")};
    return control;
}

Json ErrorResponse::toMap() const { return Json{{"error", error}, {"message", message}, {"code", code}}; }

void to_json(Json& j, const I2CDevice& value) {
    j = Json{{"address", value.address}, {"type", value.type}, {"working", value.working}};
}
void to_json(Json& j, const MC24AA02E48& value) {
    j = Json{{"mac", value.mac}, {"seccPrivateKey", value.seccPrivateKey}};
}
void to_json(Json& j, const ADS1115& value) {
    j = Json{{"channel0", value.channel0}, {"channel1", value.channel1}, {"channel2", value.channel2},
             {"channel3", value.channel3}};
}
void to_json(Json& j, const PCA9634& value) {
    j = Json{{"channel0", orNull(value.channel0)}, {"channel1", orNull(value.channel1)},
             {"channel2", orNull(value.channel2)}, {"channel3", orNull(value.channel3)}};
}
void to_json(Json& j, const Si7020&) { j = Json::object(); }
void to_json(Json& j, const I2cDeviceData& value) {
    j = Json{{"address", value.address},
             {"mc24aa02e48", orNull(value.mc24aa02e48)},
             {"ads1115", orNull(value.ads1115)},
             {"pca9634", orNull(value.pca9634)},
             {"si7020", orNull(value.si7020)}};
}
void to_json(Json& j, const I2cDeviceControl& value) { j = Json{{"pca9634", orNull(value.pca9634)}}; }

Json schemas() {
    Json all = Json::object();
    all["I2CDevice"] = Json{{"type", "object"},
                            {"required", Json::array({"address", "type", "working"})},
                            {"properties",
                             {{"address", {{"type", "string"}}}, {"type", {{"type", "string"}}}, {"working", {{"type", "boolean"}}}}}};
    all["MC24AA02E48"] = Json{{"type", "object"},
                              {"properties", {{"mac", {{"type", "string"}}}, {"seccPrivateKey", {{"type", "string"}}}}}};
    all["ADS1115"] = Json{{"type", "object"}, {"properties", channels("integer", "Conversion result in counts")}};
    all["PCA9634"] = Json{{"type", "object"}, {"properties", channels("integer", "Duty cycle in percent (0..100)")}};
    all["Si7020"] = Json{{"type", "object"}, {"properties", Json::object()}};
    all["I2cDeviceData"] = Json{{"type", "object"},
                                {"required", Json::array({"address"})},
                                {"properties",
                                 {{"address", {{"type", "string"}}},
                                  {"mc24aa02e48", nullableRef("MC24AA02E48")},
                                  {"ads1115", nullableRef("ADS1115")},
                                  {"pca9634", nullableRef("PCA9634")},
                                  {"si7020", nullableRef("Si7020")}}}};
    all["I2cDeviceControl"] = Json{{"type", "object"}, {"properties", {{"pca9634", nullableRef("PCA9634")}}}};
    all["ErrorResponse"] = Json{{"type", "object"},
                                {"required", Json::array({"error", "message", "code"})},
                                {"properties",
                                 {{"error", {{"type", "string"}}}, {"message", {{"type", "string"}}}, {"code", {{"type", "integer"}}}}}};
    return all;
}

}  // namespace api::i2c
