#pragma once
// One record on its way to a router: its type and the receiver's own copy.

#include "framework/messaging/RecordType.hpp"

#include <memory>

namespace framework::detail {

struct Mail {
    const RecordType* type = nullptr;
    std::shared_ptr<const void> record;
    // Sent by the receiving router itself (reaches its local handlers too).
    bool local = false;
};

}  // namespace framework::detail
