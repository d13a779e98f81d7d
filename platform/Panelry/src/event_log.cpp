// The in-memory record of screen events.
#include <Panelry/event_log.h>

#include <mutex>

namespace Panelry::events {
namespace {
// Stores events as "kind: text" strings in one process-wide vector. The mutex guards each access,
// and readers get copies.
std::mutex mutex;
std::vector<std::string> &store() {
    static std::vector<std::string> entries;
    return entries;
}
} // namespace

void record(const std::string &kind, const std::string &text) {
    std::lock_guard lock(mutex);
    store().push_back(kind + ": " + text);
}

std::vector<std::string> entries() {
    std::lock_guard lock(mutex);
    return store();
}

std::vector<std::string> entriesOf(const std::string &kind) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    // The separator belongs to the prefix, so kind tap matches "tap: OK" but not "tapped: OK";
    // cutting these five characters leaves OK.
    const std::string prefix = kind + ": ";
    for (const auto &e : store())
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e.substr(prefix.size()));
    return out;
}

void clear() {
    std::lock_guard lock(mutex);
    store().clear();
}

} // namespace Panelry::events
