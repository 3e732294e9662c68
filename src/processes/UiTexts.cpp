#include "processes/UiTexts.hpp"

#include "processes/DisplayController.hpp"

#include <array>
#include <utility>

namespace processes {

namespace {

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
         {{"en", "session ended"}, {"de", "Ladevorgang beendet"}}},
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
