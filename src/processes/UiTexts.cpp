#include "processes/UiTexts.hpp"

#include "processes/DisplayController.hpp"

#include "domain/PlugValues.hpp"

#include <array>
#include <utility>

namespace processes {

namespace {

using domain::PlugValues;

TextCatalogue::Entries textEntries() {
    return {
        {"Display", {{"en", "Display"}, {"de", "Anzeige"}}},
        {"Plug", {{"en", "Plug"}, {"de", "Ladepunkt"}}},
        {"Screen", {{"en", "Screen"}, {"de", "Bildschirm"}}},
        {"starting", {{"en", "starting"}, {"de", "startet"}}},
        {"No controller serves this display.",
         {{"en", "No controller serves this display."},
          {"de", "Für diese Anzeige gibt es keine Steuerung."}}},
        {std::string(DisplayController::AUTH_ONGOING),
         {{"en", "authorization ongoing"}, {"de", "Autorisierung läuft"}}},
        {std::string(DisplayController::AUTH_SUCCESSFUL),
         {{"en", "authorization successful"}, {"de", "Autorisierung erfolgreich"}}},
        {std::string(DisplayController::AUTH_FAILED),
         {{"en", "authorization failed: "}, {"de", "Autorisierung fehlgeschlagen: "}}},
        {std::string(DisplayController::AUTH_STOPPED),
         {{"en", "authorization stopped"}, {"de", "Autorisierung abgebrochen"}}},
        {std::string(DisplayController::IDENTIFICATION),
         {{"en", "identification"}, {"de", "Bitte identifizieren Sie sich"}}},
        {std::string(DisplayController::SESSION_ENDED),
         {{"en", "Session ended"}, {"de", "Ladevorgang beendet"}}},
        {std::string(DisplayController::SESSION_ENDED_AFTER),
         {{"en", "Session ended: {} kWh charged"}, {"de", "Ladevorgang beendet: {} kWh geladen"}}},
        // The screens of the plug states, by the state's name.
        {PlugValues::S_BOOT, {{"en", "Starting up, please wait"}, {"de", "Startet, bitte warten"}}},
        {PlugValues::S_READY,
         {{"en", "Ready: plug in your vehicle"}, {"de", "Bereit: bitte Fahrzeug anschließen"}}},
        {PlugValues::S_PLUGGED, {{"en", "Vehicle connected"}, {"de", "Fahrzeug verbunden"}}},
        {PlugValues::S_CONTRACT_AUTH,
         {{"en", "Please identify: hold your card to the reader"},
          {"de", "Bitte identifizieren: Karte an das Lesegerät halten"}}},
        {PlugValues::S_RESERVED, {{"en", "Reserved"}, {"de", "Reserviert"}}},
        {PlugValues::S_UNAVAILABLE, {{"en", "Out of service"}, {"de", "Außer Betrieb"}}},
        {PlugValues::S_INIT_CONNECTION,
         {{"en", "Connecting to the vehicle"}, {"de", "Verbindung zum Fahrzeug wird aufgebaut"}}},
        {PlugValues::S_CABLE_CHECK, {{"en", "Checking the cable"}, {"de", "Kabel wird geprüft"}}},
        {PlugValues::S_PRECHARGE,
         {{"en", "Preparing to charge"}, {"de", "Laden wird vorbereitet"}}},
        {PlugValues::S_CURRENT_DEMAND, {{"en", "Charging"}, {"de", "Lädt"}}},
        {PlugValues::S_GRID_FEED_IN,
         {{"en", "Feeding energy back to the grid"}, {"de", "Rückspeisung ins Netz"}}},
        {PlugValues::S_WAIT_FOR_GRID, {{"en", "Waiting for power"}, {"de", "Warten auf Leistung"}}},
        {PlugValues::S_SHUTDOWN, {{"en", "Stopping the charge"}, {"de", "Laden wird beendet"}}},
        {PlugValues::S_SESSION_STOP, {{"en", "Charging stopped"}, {"de", "Laden gestoppt"}}},
        {PlugValues::S_WELDING_DETECTION,
         {{"en", "Finishing the charge"}, {"de", "Laden wird abgeschlossen"}}},
        {PlugValues::S_CHARGING_END,
         {{"en", "Charging finished: please unplug your vehicle"},
          {"de", "Laden beendet: bitte Fahrzeug abstecken"}}},
        {PlugValues::S_AWAITING_UNLOCK,
         {{"en", "Charging finished: unlocking the connector"},
          {"de", "Laden beendet: Stecker wird entriegelt"}}},
        {PlugValues::S_ERROR,
         {{"en", "Fault: charging is not possible"}, {"de", "Störung: Laden nicht möglich"}}},
        {PlugValues::S_PERMANENT_ERROR,
         {{"en", "Out of order"}, {"de", "Außer Betrieb (Störung)"}}},
        {PlugValues::S_ERROR_SOLVED, {{"en", "Fault cleared"}, {"de", "Störung behoben"}}},
    };
}

// The reasons of a refused authorization (the central system's id tag statuses).
TextCatalogue::Entries errorEntries() {
    return {
        {"Blocked", {{"en", "Blocked"}, {"de", "Gesperrt"}}},
        {"Expired", {{"en", "Expired"}, {"de", "Abgelaufen"}}},
        {"Invalid", {{"en", "Invalid"}, {"de", "Ungültig"}}},
        {"ConcurrentTx", {{"en", "Already in use"}, {"de", "Bereits in Verwendung"}}},
    };
}

}  // namespace

TextCatalogue::TextCatalogue(Entries entries, const TextCatalogue* languageOf)
    : entries_(std::move(entries)), languageOf_(languageOf) {}

std::string TextCatalogue::text(std::string_view key) const {
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return std::string(key);
    auto found = entry->second.find(language());
    if (found == entry->second.end()) found = entry->second.find(FALLBACK_LANGUAGE);
    if (found == entry->second.end()) return std::string(key);
    return umlauts ? found->second : withoutUmlauts(found->second);
}

std::string withoutUmlauts(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWrittenOut = {
        {{"ä", "ae"},
         {"ö", "oe"},
         {"ü", "ue"},
         {"Ä", "Ae"},
         {"Ö", "Oe"},
         {"Ü", "Ue"},
         {"ß", "ss"}}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [umlaut, written] : kWrittenOut) {
            if (text.substr(i, umlaut.size()) == umlaut) {
                out += written;
                i += umlaut.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

UiTexts::UiTexts() : Texts(textEntries()), Errors(errorEntries(), &Texts) {}

}  // namespace processes
