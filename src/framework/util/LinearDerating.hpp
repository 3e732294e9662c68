#pragma once
// Derating factor of a temperature: 1.0 up to `maximum - margin`, falling linearly to 0.0 at
// `maximum`, negative above it. A margin of zero or less steps from 1.0 to 0.0 at `maximum`.

namespace framework {

inline double linearDerating(double temperature, double maximum, double margin) {
    if (margin <= 0.0) return temperature < maximum ? 1.0 : 0.0;
    if (temperature <= maximum - margin) return 1.0;
    return (maximum - temperature) / margin;
}

}  // namespace framework
