// Between our UTF-8 texts and locales and ICU's, for the formatters built on ICU.
#pragma once

#include <foundation/date_format.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace platform::icu_text {

inline icu::UnicodeString unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string utf8Of(const icu::UnicodeString &s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

inline icu::Locale icuLocale(const Locale &locale) {
    return icu::Locale::createCanonical(locale.identifier.c_str());
}

} // namespace platform::icu_text
