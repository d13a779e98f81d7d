// What the main of every stand-in program does around its server: reading a port argument, starting
// the stand-in with what stops it reported, and serving until SIGINT or SIGTERM.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace testing_http {

// A port number from 0 (any free one) to 65535; false when `text` holds anything else.
bool parsePort(const char *text, uint16_t &port);

// SIGINT and SIGTERM blocked from its making on, in this thread and every thread started after it,
// so that wait() alone takes them: make it before the first thread starts.
class StopSignals {
public:
    StopSignals();
    // Until one of them comes.
    void wait() const;

private:
    sigset_t signals_;
};

// What `start` makes, or an empty one with "<program>: <what it threw>" on standard error.
template <typename Start> auto startOrReport(const char *program, Start &&start) -> decltype(start()) {
    try {
        return start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return {};
    }
}

} // namespace testing_http
