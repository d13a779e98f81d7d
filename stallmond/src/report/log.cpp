/*
 * Keeps a process-wide log level, passes messages at or below it to the system log, and formats
 * printf-style text into strings.
 */
#include <stallmond/log.h>

#include <foundation/log.h>

#include <cstdarg>
#include <cstdio>

namespace stallmond {

namespace {
std::atomic<int> gLevel{0};
}

void setLogLevel(int level) { gLevel.store(level, std::memory_order_relaxed); }
int logLevel() { return gLevel.load(std::memory_order_relaxed); }

void logAt(int level, std::string_view text) {
    if (level > logLevel())
        return;
    platform::log::toSystemLog(platform::log::Level::Notice, "stallmond", text);
}

// Measures first, then prints into a string of that size. The first pass uses up its argument
// list, hence the copy. A formatting error gives an empty string.
std::string textf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

} // namespace stallmond
