// A stand-in for the C interface with every export as an empty function; DROP_<name>
// definitions rename a symbol away so the binding misses it.
#include "vehiclelink/binding/VenvDLL.hpp"

#ifdef DROP_receive
#define receive receive_dropped
#endif
#ifdef DROP_QRXGetSessionId
#define QRXGetSessionId QRXGetSessionId_dropped
#endif
#ifdef DROP_QRXSetMeterID
#define QRXSetMeterID QRXSetMeterID_dropped
#endif
#ifdef DROP_set_venv_IndSlacFinished
#define set_venv_IndSlacFinished set_venv_IndSlacFinished_dropped
#endif

#define FAKE_EXPORT(name, result, args) extern "C" void name() {}
VENV_REQUIRED_FUNCTIONS(FAKE_EXPORT)
VENV_OPTIONAL_EXPORTS(FAKE_EXPORT)
#define FAKE_SETTER_NAMED(full) extern "C" void full() {}
#define FAKE_SETTER(name) FAKE_SETTER_NAMED(set_venv_##name)
VENV_CALLBACK_SETTERS(FAKE_SETTER)
