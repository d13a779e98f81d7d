// Process-wide state of the connection class: the registry of live connections (not owned), the
// memory-pressure source that releases SQLite's page cache, and SQLite's error-log callback.
#pragma once

#include <mutex>
#include <string>

namespace Tablora {

class TBQConnection;

namespace registry {
// Installs the error-log callback before SQLite initialises (first call only).
void setUpClass();
void add(TBQConnection *c);
// Releases SQLite's page-cache memory after the last connection.
void remove(TBQConnection *c);
// "\n > <debug description>" of every live connection, under the registry mutex.
std::string listing();
} // namespace registry

[[noreturn]] void assertionFailed(const std::string &text);
inline void tbqAssert(bool condition, const char *text) {
    if (!condition)
        assertionFailed(text);
}

// "%p" of an object, for descriptions.
std::string addressOf(const void *p);

} // namespace Tablora
