/*
 * Cuts the URL at fixed marks and copies only the parts that may be shown, putting "***" where
 * credentials, query or fragment stood.
 */
#include "framework/util/UrlText.hpp"

namespace framework {

std::string loggableUrl(std::string_view url) {
    const auto scheme = url.find("://");
    const auto authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto tail = url.find_first_of("?#", authorityStart);
    std::string out;
    out.reserve(url.size());
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    const auto authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const auto at = scheme == std::string_view::npos ? std::string_view::npos : authority.rfind('@');
    if (at == std::string_view::npos) {
        out.append(url.substr(0, tail));
    } else {
        out.append(url.substr(0, authorityStart));
        out += "***@";
        out.append(url.substr(authorityStart + at + 1, tail == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : tail - (authorityStart + at + 1)));
    }
    // A fragment after the query goes with it.
    if (tail != std::string_view::npos) {
        out += url[tail];
        out += "***";
    }
    return out;
}

}  // namespace framework
