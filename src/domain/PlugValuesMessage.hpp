#pragma once
// Router record: the latest values of one or more plugs, published by their charge controllers.
// Each record in the map is a fresh object owned by the message (a sender never reuses one);
// every handler receives the same objects, so none changes them.

#include "domain/PlugValues.hpp"
#include "framework/messaging/Record.hpp"

namespace domain {

struct PlugValuesMessage {
    PlugMap plugValues = {};
};
FW_RECORD(PlugValuesMessage, (), (plugValues));

}  // namespace domain
