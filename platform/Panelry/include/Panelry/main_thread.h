// The main-thread rule: every UI change happens on the main thread. A change made elsewhere goes
// to the violation handler: by default, debug and sanitizer builds abort at the call site and
// release builds log an error; tests install their own handler to see the violation.
#pragma once

#include <functional>
#include <string>

namespace Panelry {

// Called with the operation's name when it runs off the main thread.
using ThreadViolationHandler = std::function<void(const std::string &operation)>;

// Installs a handler (empty: the default) and answers the previous one.
ThreadViolationHandler setThreadViolationHandler(ThreadViolationHandler handler);

// Checks the calling thread; every mutating operation of a view, controller or application calls it.
void requireMainThread(const char *operation);

} // namespace Panelry
