// Queries of the system log store in either direction, and records through a template.
#include "log_store_query.h"

#include <foundation/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>

namespace platform::log::store {

namespace {

// Runs queries over the system log in either direction and turns records into text through a
// template. search first runs the hook, then reads through searchForward, and either passes
// records straight on or collects them to walk backwards; match gathers the results of a search in
// a list. formatRecord scans a template for keys after "$" and fills in the record's fields. The
// hook and the store mode are process-wide state behind one mutex.
struct Seams {
    std::mutex mutex;
    std::function<void()> beforeQuery;
    StoreMode mode = StoreMode::Files;
};

Seams &seams() {
    // Allocated and not destroyed, so it can still be used during static teardown.
    static Seams *s = new Seams;
    return *s;
}

void beforeQuery() {
    std::function<void()> hook;
    {
        std::lock_guard lock(seams().mutex);
        // Copied under the lock and called outside it, so the hook may itself use the functions
        // that take this mutex.
        hook = seams().beforeQuery;
    }
    if (hook)
        hook();
}

// Renders Unix seconds as a date with milliseconds: "12.5" in UTC gives "1970-01-01 00:00:12.500".
// Text that is not wholly a number in range is returned unchanged.
std::string timeText(const std::optional<std::string> &time, TimeStyle style) {
    if (!time)
        return {};
    char *end = nullptr;
    double seconds = std::strtod(time->c_str(), &end);
    // Empty text needs its own test, since strtod then stops at the terminator as if all had been
    // read. The range is written as a negation so that NaN fails too.
    if (time->empty() || !end || *end != '\0' || !(seconds > -1e15 && seconds < 1e15))
        return *time;
    // Rounding down keeps the fraction positive before 1970: -0.25 becomes second -1 and 750
    // milliseconds.
    double whole = std::floor(seconds);
    auto t = static_cast<time_t>(whole);
    auto millis = static_cast<int>((seconds - whole) * 1000.0);
    struct tm parts {};
    if (!(style == TimeStyle::Local ? ::localtime_r(&t, &parts) : ::gmtime_r(&t, &parts)))
        return *time;
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    char fraction[16];
    // For a tiny negative time the difference can round up to a whole second, and 1000 would print
    // a fourth digit.
    std::snprintf(fraction, sizeof fraction, ".%03d", millis > 999 ? 999 : millis);
    return std::string(buffer, n) + fraction;
}

// A single digit from 0 to 7 becomes its name, so "3" gives "Error"; other text, such as a name
// already, passes through.
std::string levelText(const std::optional<std::string> &level) {
    if (!level)
        return {};
    if (level->size() == 1 && (*level)[0] >= '0' && (*level)[0] <= '7')
        return levelName(static_cast<Level>((*level)[0] - '0'));
    return *level;
}

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The text of "$((Key)(format))" starting at `at` (just past the "$"); advances `at` past it.
std::optional<std::string> formattedValue(const Record &record, std::string_view text, size_t &at,
                                          TimeStyle style) {
    // `at` is on the first bracket. In "$((K)(str))" it is 1, the key ends at 4 and the format at
    // 9, and `at` moves on to 11.
    size_t keyEnd = text.find(")(", at + 2);
    size_t close = keyEnd == std::string_view::npos ? keyEnd : text.find("))", keyEnd + 2);
    // `at` is unchanged here, so the caller can treat the "$" as plain text.
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view key = text.substr(at + 2, keyEnd - at - 2);
    std::string_view format = text.substr(keyEnd + 2, close - keyEnd - 2);
    at = close + 2;
    if (key == kTimeKey && format == "J.3")
        return timeText(record.time, style);
    if (format == "str" && key == kLevelKey)
        return levelText(record.level);
    // Other formats are ignored and the raw value is used; a missing field gives empty text.
    return record.value(key).value_or("");
}

} // namespace

namespace detail {

void setBeforeQuery(std::function<void()> hook) {
    std::lock_guard lock(seams().mutex);
    seams().beforeQuery = std::move(hook);
}

void setStoreMode(StoreMode mode) {
    std::lock_guard lock(seams().mutex);
    seams().mode = mode;
}

} // namespace detail

StoreMode storeMode() {
    std::lock_guard lock(seams().mutex);
    return seams().mode;
}

Status search(const Query &query, const std::function<bool(const Record &)> &visit) {
    beforeQuery();
    if (query.direction == Direction::Forward) {
        size_t seen = 0;
        return detail::searchForward(query, [&](const Record &record) {
            // The visitor runs before the count: with limit 2 the second accepted record returns
            // false and ends the read. A limit of 0 means no limit.
            return visit(record) && (query.limit == 0 || ++seen < query.limit);
        });
    }
    // The file reads only forwards: the newest `limit` matches are kept, then walked newest first.
    std::deque<Record> newest;
    Status read = detail::searchForward(query, [&](const Record &record) {
        newest.push_back(record);
        // Drops the oldest match, so with limit 3 and matches 1 to 5 the queue ends as 3, 4, 5 and
        // is visited as 5, 4, 3. Without a limit every match is held in memory.
        if (query.limit != 0 && newest.size() > query.limit)
            newest.pop_front();
        return true;
    });
    // Going backwards, a failed read means that nothing is visited; going forwards, records may
    // already have been passed on.
    if (!read.ok())
        return read;
    for (auto it = newest.rbegin(); it != newest.rend(); ++it)
        if (!visit(*it))
            break;
    return {};
}

std::vector<Record> match(const Query &query) {
    std::vector<Record> records;
    if (!search(query, [&](const Record &record) {
             records.push_back(record);
             return true;
         }).ok())
        return {};
    // A failed search gives an empty list, which the caller cannot tell from no matches.
    return records;
}

// Accepts "$Key", "$(Key)" and "$((Key)(format))", with "$$" for a dollar sign. An absent field
// leaves nothing in the output, while a "$" that starts none of these forms is copied as it
// stands.
std::string formatRecord(const Record &record, std::string_view templateText, TimeStyle style) {
    std::string out;
    out.reserve(templateText.size() + 64);
    size_t at = 0;
    while (at < templateText.size()) {
        char c = templateText[at];
        if (c != '$' || at + 1 >= templateText.size()) {
            out += c;
            ++at;
            continue;
        }
        char next = templateText[at + 1];
        if (next == '$') {
            out += '$';
            at += 2;
        } else if (next == '(' && at + 2 < templateText.size() && templateText[at + 2] == '(') {
            // A separate position, so `at` moves only if the whole form was read.
            size_t from = at + 1;
            if (auto value = formattedValue(record, templateText, from, style)) {
                out += *value;
                at = from;
            } else {
                out += c;
                ++at;
            }
        } else if (next == '(') {
            size_t close = templateText.find(')', at + 2);
            if (close == std::string_view::npos) {
                // Without a closing bracket only the "$" is copied, and the rest is then scanned
                // as ordinary text.
                out += c;
                ++at;
                continue;
            }
            out += record.value(templateText.substr(at + 2, close - at - 2)).value_or("");
            at = close + 1;
        } else if (isKeyCharacter(next)) {
            // A bare key runs to the first character that is not a letter, digit or underscore, so
            // "$Key: " leaves the colon in the text.
            size_t end = at + 1;
            while (end < templateText.size() && isKeyCharacter(templateText[end]))
                ++end;
            out += record.value(templateText.substr(at + 1, end - at - 1)).value_or("");
            at = end;
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

} // namespace platform::log::store
