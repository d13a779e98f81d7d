// Date formatters on ICU's SimpleDateFormat. ICU formatters are not safe for concurrent use, so
// each DateFormatter guards its own with a mutex; copies get their own ICU formatter.
#include <foundation/date_format.h>

#include "icu_text.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cctype>
#include <mutex>

namespace platform {

struct DateFormatter::Impl {
    std::unique_ptr<icu::DateFormat> format;
    mutable std::mutex lock;

    explicit Impl(std::unique_ptr<icu::DateFormat> f) : format(std::move(f)) {}
    std::unique_ptr<Impl> clone() const {
        std::lock_guard guard(lock);
        return std::make_unique<Impl>(std::unique_ptr<icu::DateFormat>(format->clone()));
    }
};

namespace {

using icu_text::icuLocale;
using icu_text::unicode;
using icu_text::utf8Of;

// Strict parsing, and the zone of the formatter.
void configure(icu::DateFormat &format, const TimeZone &zone) {
    format.setLenient(false);
    // Non-lenient alone still lets blanks, a missing trailing literal or another pattern through.
    UErrorCode status = U_ZERO_ERROR;
    for (auto attribute : {UDAT_PARSE_ALLOW_WHITESPACE, UDAT_PARSE_ALLOW_NUMERIC,
                           UDAT_PARSE_PARTIAL_LITERAL_MATCH, UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH})
        format.setBooleanAttribute(attribute, false, status);
    format.adoptTimeZone(icu::TimeZone::createTimeZone(unicode(zone.name())));
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
    case DateStyle::None:
        return icu::DateFormat::kNone;
    case DateStyle::Short:
        return icu::DateFormat::kShort;
    case DateStyle::Medium:
        return icu::DateFormat::kMedium;
    case DateStyle::Long:
        return icu::DateFormat::kLong;
    case DateStyle::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// ICU silently drops unquoted letters it does not know and an unclosed quote; a pattern with either
// is a mistake that would print garbage, so it is refused.
bool validPattern(std::string_view pattern) {
    constexpr std::string_view kPatternLetters = "GyMdkHmsSEDFwWahKzYeugAZvcLQqVUOXxrbB";
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && std::isalpha(static_cast<unsigned char>(c)) &&
                 kPatternLetters.find(c) == std::string_view::npos)
            return false;
    }
    return !quoted;
}

} // namespace

DateFormatter::DateFormatter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DateFormatter::DateFormatter(const DateFormatter &other) : impl_(other.impl_->clone()) {}
DateFormatter &DateFormatter::operator=(const DateFormatter &other) {
    if (this != &other)
        impl_ = other.impl_->clone();
    return *this;
}
DateFormatter::DateFormatter(DateFormatter &&) noexcept = default;
DateFormatter &DateFormatter::operator=(DateFormatter &&) noexcept = default;
DateFormatter::~DateFormatter() = default;

Result<DateFormatter> DateFormatter::withPattern(std::string_view pattern, const Locale &locale,
                                                 const TimeZone &zone) {
    UErrorCode status = U_ZERO_ERROR;
    if (!validPattern(pattern))
        status = U_INVALID_FORMAT_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), icuLocale(locale), status);
    if (U_FAILURE(status))
        return Error::make(kGeneralErrorDomain, kFormattingError,
                           "Invalid date pattern \"" + std::string(pattern) + "\": " + u_errorName(status));
    configure(*format, zone);
    return DateFormatter(std::make_unique<Impl>(std::move(format)));
}

Result<DateFormatter> DateFormatter::fromTemplate(std::string_view templateText, const Locale &locale,
                                                  const TimeZone &zone) {
    // A template names fields only (no literals); "j" and "C" stand for the locale's hour cycle.
    constexpr std::string_view kTemplateLetters = "GyYuUrQqMLlwWdDFgEecaAbBhHkKjJCmsSzZOvVXx";
    bool valid = !templateText.empty();
    for (char c : templateText)
        valid = valid && kTemplateLetters.find(c) != std::string_view::npos;
    UErrorCode status = valid ? U_ZERO_ERROR : U_INVALID_FORMAT_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator;
    icu::UnicodeString best;
    if (valid) {
        generator.reset(icu::DateTimePatternGenerator::createInstance(icuLocale(locale), status));
        if (U_SUCCESS(status))
            best = generator->getBestPattern(unicode(templateText), status);
    }
    if (U_FAILURE(status))
        return Error::make(kGeneralErrorDomain, kFormattingError,
                           "Invalid date template \"" + std::string(templateText) +
                               "\": " + u_errorName(status));
    return withPattern(utf8Of(best), locale, zone);
}

Result<DateFormatter> DateFormatter::fixed(std::string_view pattern) {
    return withPattern(pattern, Locale::posix(), TimeZone::utc());
}

DateFormatter DateFormatter::withStyles(DateStyle date, DateStyle time, const Locale &locale,
                                        const TimeZone &zone) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), icuLocale(locale)));
    if (!format) {
        // ICU always has root data for its styles; this only guards a broken installation.
        UErrorCode status = U_ZERO_ERROR;
        format = std::make_unique<icu::SimpleDateFormat>(status);
    }
    configure(*format, zone);
    return DateFormatter(std::make_unique<Impl>(std::move(format)));
}

std::string DateFormatter::string(Date date) const {
    icu::UnicodeString out;
    std::lock_guard guard(impl_->lock);
    impl_->format->format(date.unixSeconds() * 1000.0, out);
    return utf8Of(out);
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    icu::UnicodeString input = unicode(text);
    if (input.isEmpty())
        return std::nullopt;
    icu::ParsePosition position(0);
    std::lock_guard guard(impl_->lock);
    std::unique_ptr<icu::Calendar> calendar(impl_->format->getCalendar()->clone());
    if (!calendar)
        return std::nullopt;
    calendar->clear();
    impl_->format->parse(input, *calendar, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    // ICU even when not lenient skips leading blanks and a missing trailing literal. Formatting the
    // result back (in the zone the text named, which parsing left in the calendar) must give the
    // text again, up to letter case.
    icu::UnicodeString again;
    icu::FieldPosition ignored;
    impl_->format->format(*calendar, again, ignored);
    if (again.caseCompare(input, U_FOLD_CASE_DEFAULT) != 0)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UDate parsed = calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return Date::fromUnixSeconds(parsed / 1000.0);
}

std::string DateFormatter::pattern() const {
    std::lock_guard guard(impl_->lock);
    icu::UnicodeString out;
    if (auto simple = dynamic_cast<const icu::SimpleDateFormat *>(impl_->format.get()))
        simple->toPattern(out);
    return utf8Of(out);
}

std::string formatDate(Date date, std::string_view pattern, const Locale &locale, const TimeZone &zone) {
    auto formatter = DateFormatter::withPattern(pattern, locale, zone);
    return formatter ? formatter->string(date) : std::string();
}

std::optional<Date> parseDate(std::string_view text, std::string_view pattern, const Locale &locale,
                              const TimeZone &zone) {
    auto formatter = DateFormatter::withPattern(pattern, locale, zone);
    return formatter ? formatter->date(text) : std::nullopt;
}

} // namespace platform
