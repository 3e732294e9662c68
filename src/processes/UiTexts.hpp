#pragma once
// The displays' text catalogues: `Texts` (screens, page labels) and `Errors` (the reasons a
// screen names), each a table key -> language -> text. A text is given in the current language,
// else in FALLBACK_LANGUAGE, else as its key (a key without an entry, e.g. a plug state, shows
// as it is). The current language starts as the default one; resetLanguage() takes it back
// there (after a user's choice). With `umlauts` off (LCD displays, whose character set has
// none) a text's umlauts and sharp s are written out (ä -> ae, Ü -> Ue, ß -> ss).
//
//   UiTexts ui;                          // the built-in catalogues
//   ui.Texts.setDefaultLangauge("de");
//   ui.Texts.resetLanguage();
//   ui.Texts.text("session ended")       // -> "Ladevorgang beendet"
//
// Every display text is an entry of UiTexts.cpp's tables, in one place for all languages.

#include <map>
#include <string>
#include <string_view>

namespace processes {

class TextCatalogue {
  public:
    using Entries =
        std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;
    static constexpr std::string_view FALLBACK_LANGUAGE = "en";

    // `languageOf`: a catalogue whose language this one follows (Errors follows Texts); none:
    // its own.
    explicit TextCatalogue(Entries entries, const TextCatalogue* languageOf = nullptr);

    void setDefaultLangauge(std::string language) { defaultLanguage_ = std::move(language); }
    void resetLanguage() { language_ = defaultLanguage_; }
    // The language its texts are given in.
    const std::string& language() const {
        return languageOf_ ? languageOf_->language() : language_;
    }
    const std::string& defaultLanguage() const { return defaultLanguage_; }

    std::string text(std::string_view key) const;

    bool umlauts = true;

  private:
    Entries entries_;
    const TextCatalogue* languageOf_ = nullptr;
    std::string defaultLanguage_ = std::string(FALLBACK_LANGUAGE);
    std::string language_ = std::string(FALLBACK_LANGUAGE);
};

// The umlauts and sharp s of UTF-8 `text` written out.
std::string withoutUmlauts(std::string_view text);

struct UiTexts {
    UiTexts();
    UiTexts(const UiTexts&) = delete;
    UiTexts& operator=(const UiTexts&) = delete;

    TextCatalogue Texts;
    TextCatalogue Errors;
};

}  // namespace processes
