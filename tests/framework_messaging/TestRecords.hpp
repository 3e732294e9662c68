/*
 * Defines the small structs that the messaging tests convert, send and rebuild. FW_RECORD after a
 * struct names its base records and its fields, which makes it a record; Stamp and Probe go
 * without it and bring their own JSON functions, so they serve as field types.
 */
#pragma once
// Records shared by the messaging tests.

#include "framework/messaging/Record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace msgtest {

enum class Colour { RED, GREEN, BLUE };
// The enumerator names are the JSON texts, so GREEN travels as "GREEN". A new enumerator must be
// added to this list too.
BOOST_DESCRIBE_ENUM(Colour, RED, GREEN, BLUE)

struct Point {
    double x = 0.0;
    double y = 0.0;
};
FW_RECORD(Point, (), (x, y));

// A field type with its own JSON conversion ("#7").
struct Stamp {
    int id = 0;
};
void to_json(nlohmann::ordered_json& j, const Stamp& s);
void from_json(const nlohmann::ordered_json& j, Stamp& s);

struct BaseMsg {
    std::string origin;
};
FW_RECORD(BaseMsg, (), (origin));

// Covers the field kinds a record can hold, one or more members for each. A new field must also go
// into the FW_RECORD list below and into the literal texts the record tests expect.
struct SampleMsg : BaseMsg {
    bool bActive = false;
    int count = 0;
    std::uint8_t level = 0;
    double voltage = 0.0;
    std::string name;
    Colour colour = Colour::RED;
    std::optional<int> errorCode = std::nullopt;
    std::optional<std::string> note = std::nullopt;
    std::vector<std::string> plugs = {};
    std::map<std::string, Point> points = {};
    // Keeps insertion order, unlike the std::map members around it, which sort by key.
    framework::OrderedMap<std::string, int> order = {};
    std::map<Colour, int> byColour = {};
    std::pair<std::optional<double>, std::optional<double>> range = {};
    std::shared_ptr<Point> anchor = nullptr;
    Stamp stamp = {};
    nlohmann::ordered_json extra = nullptr;
};
FW_RECORD(SampleMsg, (BaseMsg),
          (bActive, count, level, voltage, name, colour, errorCode, note, plugs, points, order,
           byColour, range, anchor, stamp, extra));

struct EmptyMsg {};
FW_RECORD(EmptyMsg, (), ());

struct PingMsg {
    int seq = 0;
    std::string text;
};
FW_RECORD(PingMsg, (), (seq, text));

struct PongMsg {
    int seq = 0;
    std::string text;
    int pid = 0;
};
FW_RECORD(PongMsg, (), (seq, text, pid));

struct ByeMsg {};
FW_RECORD(ByeMsg, (), ());

// Counts its copies and its conversions to JSON.
struct Probe {
    // The counters are shared by the whole test program, so a test must reset the one it reads.
    static inline int copies = 0;
    static inline int serializations = 0;
    int value = 0;
    Probe() = default;
    explicit Probe(int v) : value(v) {}
    // Declaring the copy constructor leaves Probe without a move constructor, so moving a ProbeMsg
    // is counted as a copy too.
    Probe(const Probe& other) : value(other.value) { ++copies; }
    Probe& operator=(const Probe& other) {
        value = other.value;
        ++copies;
        return *this;
    }
};
void to_json(nlohmann::ordered_json& j, const Probe& p);
void from_json(const nlohmann::ordered_json& j, Probe& p);

struct ProbeMsg {
    Probe probe;
};
FW_RECORD(ProbeMsg, (), (probe));

// A full SampleMsg with every kind of field set.
SampleMsg makeSample();

}  // namespace msgtest
