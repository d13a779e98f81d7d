// The registry of test-seam resets (see testing/seams.h).
#include <testing/seams.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support::seams {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, Reset>> resets;
};

// Built on first use: registrations run from other libraries' static initialisers.
Registry &registry() {
    static Registry instance;
    return instance;
}

} // namespace

bool registerReset(const char *name, Reset reset) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto &entry : r.resets)
        if (entry.first == name)
            return true;
    r.resets.emplace_back(name, reset);
    return true;
}

void resetAll() {
    std::vector<std::pair<std::string, Reset>> resets;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        resets = r.resets;
    }
    for (const auto &entry : resets)
        entry.second();
}

} // namespace testing_support::seams
