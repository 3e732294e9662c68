/*
 * Gives Stamp and Probe their JSON conversions and builds the sample record whose values the
 * record tests compare literally. The JSON library finds these functions through the namespace of
 * their argument types, so they must stay in msgtest.
 */
#include "TestRecords.hpp"

#include <stdexcept>

namespace msgtest {

void to_json(nlohmann::ordered_json& j, const Stamp& s) {
    j = "#" + std::to_string(s.id);
}

void from_json(const nlohmann::ordered_json& j, Stamp& s) {
    const auto& text = j.get_ref<const std::string&>();
    // At least one character must follow the '#': "#7" gives id 7, while "bad" is refused here.
    if (text.size() < 2 || text[0] != '#') throw std::invalid_argument("not a stamp: " + text);
    s.id = std::stoi(text.substr(1));
}

void to_json(nlohmann::ordered_json& j, const Probe& p) {
    ++Probe::serializations;
    j = p.value;
}

void from_json(const nlohmann::ordered_json& j, Probe& p) {
    p.value = j.get<int>();
}

SampleMsg makeSample() {
    SampleMsg m;
    m.origin = "CONTROL";
    m.bActive = true;
    m.count = -3;
    m.level = 200;
    m.voltage = 400.0;
    m.name = "it's";
    m.colour = Colour::GREEN;
    m.note = "n";
    m.plugs = {"Plug1", "Plug2"};
    m.points = {{"p1", Point{1.0, -2.5}}};
    // Inserted against alphabetical order on purpose, so that sorting would show.
    m.order.insert_or_assign("z", 1);
    m.order.insert_or_assign("a", 2);
    m.byColour = {{Colour::BLUE, 5}};
    m.range = {1.5, std::nullopt};
    m.stamp = Stamp{7};
    m.extra = nlohmann::ordered_json{{"k", {1, "x"}}};
    return m;
}

}  // namespace msgtest
