/*
 * Looks up the telephone country calling code for a two-letter country code in a constant table.
 * The input is upper-cased, one entry is answered directly, and the others are found by binary
 * search, so new rows must keep the table's order. Results are bare digits without a leading plus
 * sign. Several countries share a code, such as US and CA with 1, so the table cannot be reversed
 * to find a country.
 */
#include "framework/util/E164.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace framework {

namespace {

// Sorted by country code (binary search).
constexpr std::array<std::pair<std::string_view, std::string_view>, 210> PREFIXES{{
    {"AD", "376"}, {"AE", "971"}, {"AF", "93"},  {"AG", "1"},   {"AL", "355"}, {"AM", "374"}, {"AO", "244"},
    {"AR", "54"},  {"AT", "43"},  {"AU", "61"},  {"AW", "297"}, {"AZ", "994"}, {"BA", "387"}, {"BB", "1"},
    {"BD", "880"}, {"BE", "32"},  {"BF", "226"}, {"BG", "359"}, {"BH", "973"}, {"BI", "257"}, {"BJ", "229"},
    {"BN", "673"}, {"BO", "591"}, {"BR", "55"},  {"BS", "1"},   {"BT", "975"}, {"BW", "267"}, {"BY", "375"},
    {"BZ", "501"}, {"CA", "1"},   {"CD", "243"}, {"CF", "236"}, {"CG", "242"}, {"CH", "41"},  {"CI", "225"},
    {"CL", "56"},  {"CM", "237"}, {"CN", "86"},  {"CO", "57"},  {"CR", "506"}, {"CU", "53"},  {"CV", "238"},
    {"CY", "357"}, {"CZ", "420"}, {"DE", "49"},  {"DJ", "253"}, {"DK", "45"},  {"DM", "1"},   {"DO", "1"},
    {"DZ", "213"}, {"EC", "593"}, {"EE", "372"}, {"EG", "20"},  {"ER", "291"}, {"ES", "34"},  {"ET", "251"},
    {"FI", "358"}, {"FJ", "679"}, {"FM", "691"}, {"FO", "298"}, {"FR", "33"},  {"GA", "241"}, {"GB", "44"},
    {"GD", "1"},   {"GE", "995"}, {"GF", "594"}, {"GH", "233"}, {"GI", "350"}, {"GL", "299"}, {"GM", "220"},
    {"GN", "224"}, {"GP", "590"}, {"GQ", "240"}, {"GR", "30"},  {"GT", "502"}, {"GW", "245"}, {"GY", "592"},
    {"HK", "852"}, {"HN", "504"}, {"HR", "385"}, {"HT", "509"}, {"HU", "36"},  {"ID", "62"},  {"IE", "353"},
    {"IL", "972"}, {"IN", "91"},  {"IQ", "964"}, {"IR", "98"},  {"IS", "354"}, {"IT", "39"},  {"JM", "1"},
    {"JO", "962"}, {"JP", "81"},  {"KE", "254"}, {"KG", "996"}, {"KH", "855"}, {"KI", "686"}, {"KM", "269"},
    {"KN", "1"},   {"KP", "850"}, {"KR", "82"},  {"KW", "965"}, {"KZ", "7"},   {"LA", "856"}, {"LB", "961"},
    {"LC", "1"},   {"LI", "423"}, {"LK", "94"},  {"LR", "231"}, {"LS", "266"}, {"LT", "370"}, {"LU", "352"},
    {"LV", "371"}, {"LY", "218"}, {"MA", "212"}, {"MC", "377"}, {"MD", "373"}, {"ME", "382"}, {"MG", "261"},
    {"MH", "692"}, {"MK", "389"}, {"ML", "223"}, {"MM", "95"},  {"MN", "976"}, {"MO", "853"}, {"MQ", "596"},
    {"MR", "222"}, {"MT", "356"}, {"MU", "230"}, {"MV", "960"}, {"MW", "265"}, {"MX", "52"},  {"MY", "60"},
    {"MZ", "258"}, {"NA", "264"}, {"NC", "687"}, {"NE", "227"}, {"NG", "234"}, {"NI", "505"}, {"NL", "31"},
    {"NO", "47"},  {"NP", "977"}, {"NR", "674"}, {"NZ", "64"},  {"OM", "968"}, {"PA", "507"}, {"PE", "51"},
    {"PF", "689"}, {"PG", "675"}, {"PH", "63"},  {"PK", "92"},  {"PL", "48"},  {"PR", "1"},   {"PS", "970"},
    {"PT", "351"}, {"PW", "680"}, {"PY", "595"}, {"QA", "974"}, {"RE", "262"}, {"RO", "40"},  {"RS", "381"},
    {"RU", "7"},   {"RW", "250"}, {"SA", "966"}, {"SB", "677"}, {"SC", "248"}, {"SD", "249"}, {"SE", "46"},
    {"SG", "65"},  {"SI", "386"}, {"SK", "421"}, {"SL", "232"}, {"SM", "378"}, {"SN", "221"}, {"SO", "252"},
    {"SR", "597"}, {"SS", "211"}, {"ST", "239"}, {"SV", "503"}, {"SY", "963"}, {"SZ", "268"}, {"TD", "235"},
    {"TG", "228"}, {"TH", "66"},  {"TJ", "992"}, {"TL", "670"}, {"TM", "993"}, {"TN", "216"}, {"TO", "676"},
    {"TR", "90"},  {"TT", "1"},   {"TV", "688"}, {"TW", "886"}, {"TZ", "255"}, {"UA", "380"}, {"UG", "256"},
    {"US", "1"},   {"UY", "598"}, {"UZ", "998"}, {"VA", "39"},  {"VC", "1"},   {"VE", "58"},  {"VN", "84"},
    {"VU", "678"}, {"WS", "685"}, {"YE", "967"}, {"ZA", "27"},  {"ZM", "260"}, {"ZW", "263"}, {"XK", "383"},
}};

}  // namespace

// Upper and lower case are accepted alike: "de" becomes "DE" and gives "49". Text of another
// length, the empty one included, and codes not in the table give nullopt rather than an error.
std::optional<std::string> countryPrefix(std::string_view alpha2) {
    if (alpha2.size() != 2) return std::nullopt;
    std::string key(2, ' ');
    // The cast to unsigned char matters because std::toupper is undefined for negative values,
    // which a plain char above 127 can be.
    for (int i = 0; i < 2; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(std::toupper(static_cast<unsigned char>(alpha2[static_cast<std::size_t>(i)])));
    // XK (Kosovo) is a user-assigned code and sits last, outside the sorted run.
    if (key == "XK") return std::string("383");
    // Leaves the last row out of the search, since lower_bound needs a sorted range and XK after
    // ZW would break the order. A row added at the very end would take its place and drop out of
    // the search.
    const auto end = PREFIXES.end() - 1;
    const auto it = std::lower_bound(PREFIXES.begin(), end, key, [](const auto& entry, const std::string& k) {
        return entry.first < k;
    });
    // lower_bound gives the first row not below the key, which need not be a match: "XX" lands on
    // YE and is rejected by the comparison, while "ZZ" runs to `end`. The check for `end` comes
    // first because that position still holds the XK row.
    if (it == end || it->first != key) return std::nullopt;
    return std::string(it->second);
}

}  // namespace framework
