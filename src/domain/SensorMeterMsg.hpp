#pragma once
// The controller board's temperature and humidity as the reader task last published them.

#include "framework/messaging/Record.hpp"

namespace domain {

struct SensorMeterMsg {
    double humidity = 0.0;     // percent relative humidity
    double ambientTemp = 0.0;  // degrees Celsius
    // False once the sensor stopped answering: the figures it gave last no longer hold.
    bool valid = true;
};
FW_RECORD(SensorMeterMsg, (), (humidity, ambientTemp, valid));

}  // namespace domain
