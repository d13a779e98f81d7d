// The general-log side of the log utilities: reading both logs once, the 14-day rule and the
// selection by log identifier.
#include "VKRLogUtilities.h"

#include <VKRLogging.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/files.h>
#include <foundation/process.h>
#include <foundation/text.h>

#include <cctype>
#include <unordered_map>
#include <unordered_set>

namespace Diagnostics {

namespace {

// In seconds: 14 * 86400.
constexpr double kFourteenDays = 1209600;

// Calls `line` with every piece of `text` between line-break characters (LF, VT, FF, CR, NEL, LS,
// PS), empty pieces included, so a CRLF leaves an empty line.
template <typename Line> void splitLines(std::string_view text, Line line) {
    // Start marks the beginning of the current piece and i scans ahead. "a\r\nb" calls line with
    // "a", "" and "b".
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        // Plain char may be signed, in which case a comparison with 0xC2 or 0xE2 would never
        // match.
        auto c = static_cast<unsigned char>(text[i]);
        size_t width = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r')
            width = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            width = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                  static_cast<unsigned char>(text[i + 2]) == 0xA9))
            width = 3;
        if (width == 0) {
            ++i;
            continue;
        }
        line(text.substr(start, i - start));
        i += width;
        start = i;
    }
    // Runs even when nothing is left, so "a\n" ends with an empty piece and an empty text yields
    // one.
    line(text.substr(start));
}

platform::TimeZone deviceZone() {
    return platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
}

// The 14-day rule with the dates of a file parsed once per distinct day text.
class RecentLineFilter {
public:
    // The current time is taken once, so all lines of a file are judged against the same instant.
    RecentLineFilter()
        : formatter_(
              platform::DateFormatter::withPattern("yyyy-MM-dd", platform::Locale::posix(), deviceZone())),
          now_(platform::Clock::now()) {}

    bool keep(std::string_view line) {
        // Without a formatter no age can be told, and every line is kept.
        if (!formatter_.ok())
            return true;
        // When the line has no space, find gives npos and the whole line becomes the token.
        std::string_view token = line.substr(0, line.find(' '));
        auto known = days_.find(std::string(token));
        if (known == days_.end()) {
            std::optional<platform::Date> date = formatter_->date(token);
            // Text that is no date counts as recent, which lets header lines through. A day
            // starting 13.5 days ago gives -1166400, above -1209600, and is kept; 14.5 days gives
            // -1252800 and is dropped. Exactly 14 days is dropped too.
            bool recent =
                !date || date->secondsSinceReferenceDate - now_.secondsSinceReferenceDate > -kFourteenDays;
            known = days_.emplace(std::string(token), recent).first;
        }
        return known->second;
    }

private:
    platform::Result<platform::DateFormatter> formatter_;
    platform::Date now_;
    std::unordered_map<std::string, bool> days_;
};

platform::Result<std::string> readText(std::string_view path) {
    // Tested before the read, so an oversized log is never loaded. If the attributes cannot be
    // read, readFile below decides.
    auto attributes = platform::files::attributes(path);
    if (attributes.ok() && attributes->size > kVKRLargestGeneralLog)
        return platform::Error::posix(EFBIG, path);
    PLATFORM_TRY_ASSIGN(platform::Data data, platform::files::readFile(path));
    std::string text(data.begin(), data.end());
    if (!platform::isValidUTF8(text))
        return platform::Error::make("QOBGeneralErrorDomain", 261,
                                     "The file couldn't be read as UTF-8 text.");
    return text;
}

} // namespace

std::string VKRLogUtilities::tempPath() { return kVKRLogArchiveFolder; }

VKRLogUtilities::VKRLogUtilities() = default;

VKRLogUtilities::~VKRLogUtilities() { (void)platform::files::removeItem(kVKRGenArea); }

int VKRLogUtilities::fileReads() const {
    std::lock_guard lock(mutex_);
    return fileReads_;
}

std::vector<std::string> VKRLogUtilities::latestLogFromFile(std::string_view path) {
    {
        // Counted before the read, so a failed attempt counts as well. The lock ends with this
        // block and is not held during file access.
        std::lock_guard lock(mutex_);
        ++fileReads_;
    }
    auto text = readText(path);
    if (!text.ok()) {
        VKRLogf(kVKRLogError, "Failed to read file: %@, Error: %@", path, text.error());
        return {};
    }
    std::vector<std::string> lines;
    RecentLineFilter filter;
    splitLines(*text, [&](std::string_view line) {
        // Empty lines skip the date check and are kept; getLogLinesForLogIds drops them later.
        if (line.empty() || filter.keep(line))
            lines.emplace_back(line);
    });
    return lines;
}

std::vector<std::string> VKRLogUtilities::latestGeneralLogLines() {
    {
        std::lock_guard lock(mutex_);
        if (latestGeneralLogLines_)
            return *latestGeneralLogLines_;
    }
    // One reader at a time: the first caller reads, later ones wait for its lines.
    std::lock_guard reading(readMutex_);
    {
        // Asked again because another thread may have stored the lines while this one waited for
        // readMutex_.
        std::lock_guard lock(mutex_);
        if (latestGeneralLogLines_)
            return *latestGeneralLogLines_;
    }
    // mutex_ must be free here, since latestLogFromFile locks it and std::mutex is not recursive.
    // The order is readMutex_ first, then mutex_.
    std::vector<std::string> lines = latestLogFromFile(kVKRSystemGeneralLog);
    std::vector<std::string> mobile = latestLogFromFile(kVKRMobileGeneralLog);
    // System lines come before mobile ones, with no merging by date. A file that failed to read
    // adds nothing.
    lines.insert(lines.end(), std::make_move_iterator(mobile.begin()), std::make_move_iterator(mobile.end()));
    std::lock_guard lock(mutex_);
    latestGeneralLogLines_ = lines;
    return lines;
}

std::vector<std::string> VKRLogUtilities::getLogLinesForLogIds(const std::optional<platform::Value> &logIds) {
    if (!logIds || !logIds->isArray() || logIds->asArray()->empty())
        return {};
    std::unordered_set<std::string> wanted;
    // Identifiers that are not text are ignored; if none is left, only header lines are returned.
    for (const auto &identifier : *logIds->asArray())
        if (const std::string *text = identifier.asText())
            wanted.insert(*text);
    std::vector<std::string> headers, records;
    std::unordered_set<std::string> seenHeaders;
    for (const auto &line : latestGeneralLogLines()) {
        if (line.empty())
            continue;
        // A leading digit marks a record and anything else a header. The cast matters because
        // isdigit is undefined for negative values.
        if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            size_t first = line.find(',');
            if (first == std::string::npos)
                continue;
            // In "2,109,x" the commas are at 1 and 5, so the field is the 3 characters from 2,
            // "109". Without a second comma it runs to the end of the line.
            size_t second = line.find(',', first + 1);
            std::string field =
                line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            // The whole field must match: "10" does not select "109". Repeated records are all
            // kept, unlike headers.
            if (wanted.count(field))
                records.push_back(line);
        } else if (seenHeaders.insert(line).second) {
            headers.push_back(line);
        }
    }
    headers.insert(headers.end(), records.begin(), records.end());
    return headers;
}

} // namespace Diagnostics
