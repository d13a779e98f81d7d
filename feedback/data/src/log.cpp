// PLRLog: levelled lines on standard output with a localised short stamp from the platform clock.
#include <PlumoraData/constants.h>
#include <PlumoraData/log.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/log.h>
#include <foundation/process.h>
#include <foundation/user_defaults.h>

// Prints each message to standard output as one line: a short local date and time, a PLR tag, the
// calling method's name and the text. log builds the line and gets the name through callerName;
// logLevel separately reads the level number from user defaults.
int64_t PLRLog::logLevel() {
    PLRSharedConstants::initialize();
    return platform::UserDefaults::standard().integerForKey(PLRLogLevelKey);
}

std::string PLRLog::callerName(std::string_view symbol) {
    size_t start = symbol.find("-[");
    if (start == std::string_view::npos)
        start = symbol.find("+[");
    if (start == std::string_view::npos)
        return "Unknown";
    size_t end = symbol.find(']', start);
    if (end == std::string_view::npos)
        return "Unknown";
    // The + 1 keeps the closing bracket, so "0x1f -[Foo bar:] + 12" gives "-[Foo bar:]".
    return std::string(symbol.substr(start, end - start + 1));
}

void PLRLog::log(std::string_view caller, std::string_view message) {
    std::string text = platform::format("%s - %@", callerName(caller).c_str(), message);
    // A zone name that cannot be resolved falls back to UTC, so the line still gets a stamp.
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    auto formatter =
        platform::DateFormatter::withStyles(platform::DateStyle::Short, platform::DateStyle::Short,
                                            platform::Locale{platform::process::locale()}, zone);
    std::string stamp = formatter.string(platform::Clock::now());
    platform::log::toStdout(platform::format("%s PLR: %s\n", stamp.c_str(), text.c_str()));
}
