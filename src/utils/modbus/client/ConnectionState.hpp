#pragma once
// Connection state of a Modbus polling client, as other components (the web interface's meter
// page among them) read it.

namespace utils {

enum class ConnectionState {
    NOT_CONNECTED,     // no link: after construction, a failed attempt or a disconnect
    CONNECTED,         // link opened, data not read yet
    NORMAL_OPERATION,  // link open and data read successfully
    CONNECTION_ERROR,  // the polling loop failed MAX_RECONNECTION times in a row (connecting or
                       // reading) and has read no data since
};

}  // namespace utils
