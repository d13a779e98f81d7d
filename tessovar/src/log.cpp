// The proxy's logging switch and line writer.
#include <tessovar/log.h>

#include <atomic>
#include <cstring>

namespace tessovar {

namespace {
// Keeps the process-wide debug switch, atomic so that threads can read it while another sets it,
// and prefixes log lines with operation and line number.
std::atomic<bool> gDebug{false};
} // namespace

void setDebugLogging(bool on) { gDebug = on; }
bool debugLogging() { return gDebug; }

// The option must stand alone: with a further argument argc is 3 and the answer is false.
bool debugRequested(int argc, const char *const *argv) {
    return argc == 2 && std::strcmp(argv[1], "--debug") == 0;
}

void writeLogLine(platform::log::Level level, const char *operation, int line, const std::string &text) {
    platform::log::toSystemLog(level, "tessovar", platform::format("%s:%d: ", operation, line) + text);
}

} // namespace tessovar
