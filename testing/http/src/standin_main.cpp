/*
 * Gives the process's entry point its helpers: strict port parsing, and a blocking wait for SIGINT
 * or SIGTERM.
 */
#include <testing/http/standin_main.h>

#include <cstdlib>
#include <pthread.h>

namespace testing_http {

bool parsePort(const char *text, uint16_t &port) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Trailing characters such as "80x" are refused, and port keeps its old value on failure.
    if (!end || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Threads inherit the signal mask, so construct this before starting any; otherwise one could take
// the signal and end the process.
StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::wait() const {
    int received = 0;
    sigwait(&signals_, &received);
}

} // namespace testing_http
