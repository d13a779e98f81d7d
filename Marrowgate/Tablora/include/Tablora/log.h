// The wrapper's log hook. Nothing is logged unless a program installs a handler; the handler gets
// the finished message text (never a format to expand again).
#pragma once

#include <functional>
#include <string>

namespace Tablora {

enum LogLevel { kLogError = 3, kLogWarning = 4, kLogNotice = 5, kLogDebug = 7 };

using LogHandler = std::function<void(int level, const char *function, const char *file, int line,
                                      const std::string &message)>;

void TBQSetLogHandler(LogHandler handler);
bool TBQHasLogHandler();
void TBQLog(int level, const char *function, const char *file, int line, const std::string &message);

} // namespace Tablora

// Builds the message only when a handler listens.
#define TBQ_LOG(level, message)                                                                              \
    do {                                                                                                     \
        if (::Tablora::TBQHasLogHandler())                                                                   \
            ::Tablora::TBQLog((level), __func__, __FILE__, __LINE__, (message));                             \
    } while (0)
