#pragma once
// The I2C device service's answer and request records with their JSON member names. An absent
// member and a null member of a request mean the same.

#include "net/RestRouter.hpp"

#include <optional>
#include <string>

namespace api::i2c {

using Json = net::RestJson;

struct I2CDevice {
    std::string address;
    std::string type;
    bool working = false;
};

struct MC24AA02E48 {
    std::string mac;
    std::string seccPrivateKey;
};

struct ADS1115 {
    int channel0 = 0, channel1 = 0, channel2 = 0, channel3 = 0;
};

// Duty cycles in percent (0..100); in a request a null member leaves that output as it is.
struct PCA9634 {
    std::optional<int> channel0, channel1, channel2, channel3;
};

struct Si7020 {};

struct I2cDeviceData {
    std::string address;
    std::optional<MC24AA02E48> mc24aa02e48;
    std::optional<ADS1115> ads1115;
    std::optional<PCA9634> pca9634;
    std::optional<Si7020> si7020;
};

struct I2cDeviceControl {
    std::optional<PCA9634> pca9634;

    // Throws net::RestValidationError for a body that does not fit.
    static I2cDeviceControl fromJson(const Json& body);
};

struct ErrorResponse {
    std::string error;
    std::string message;
    int code = 0;

    // The plain map of the three members.
    Json toMap() const;
};

void to_json(Json& j, const I2CDevice& value);
void to_json(Json& j, const MC24AA02E48& value);
void to_json(Json& j, const ADS1115& value);
void to_json(Json& j, const PCA9634& value);
void to_json(Json& j, const Si7020& value);
void to_json(Json& j, const I2cDeviceData& value);
void to_json(Json& j, const I2cDeviceControl& value);

// JSON schemas of the records, by record name, for the API description.
Json schemas();

}  // namespace api::i2c
