// The record of plays, read from the sound registry (see sound/testing.h).
#include <sound/testing.h>

#include "registry.h"

#include <testing/seams.h>

#include <algorithm>
#include <mutex>

namespace platform::sound::testkit {

void reset() {
    auto &r = detail::registry();
    std::lock_guard lock(r.mutex);
    // Sounds and the id counter are left alone, so ids handed out after a reset still differ from
    // earlier ones.
    r.plays.clear();
}

bool registerSeams() { return testing_support::seams::registerReset("sound", &reset); }

std::vector<Play> plays() {
    auto &r = detail::registry();
    std::lock_guard lock(r.mutex);
    std::vector<Play> out;
    for (const auto &p : r.plays)
        out.push_back({p.id, p.path});
    return out;
}

size_t playCount(const std::string &fileName) {
    auto &r = detail::registry();
    std::lock_guard lock(r.mutex);
    return static_cast<size_t>(std::count_if(r.plays.begin(), r.plays.end(), [&](const detail::Play &p) {
        // Only the last path component counts: in "/tmp/whoosh.caf" the last slash is at index 4,
        // so the text from index 5, "whoosh.caf", is compared. A path without a slash is compared
        // whole.
        auto slash = p.path.rfind('/');
        return p.path.substr(slash == std::string::npos ? 0 : slash + 1) == fileName;
    }));
}

size_t liveSounds() {
    auto &r = detail::registry();
    std::lock_guard lock(r.mutex);
    return r.sounds.size();
}

} // namespace platform::sound::testkit
