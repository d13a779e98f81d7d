/*
 * Installs a queued sequence of draws as the shuffle's random source and registers the reset that
 * clears it.
 */
#include <DiagnosticsScreenTests/testing.h>

#include <VKRScreenTestShuffle.h>

#include <testing/seams.h>

#include <memory>
#include <mutex>

namespace Diagnostics::screen_tests_testing {

void setDraws(std::vector<uint64_t> draws) {
    auto state = std::make_shared<std::pair<std::mutex, std::vector<uint64_t>>>();
    // Stored reversed so that pop_back hands the draws out in the order given: {1, 0} is held as
    // {0, 1} and yields 1 first.
    state->second.assign(draws.rbegin(), draws.rend());
    VKRSetScreenTestRandom([state](uint64_t bound) -> uint64_t {
        std::lock_guard lock(state->first);
        if (state->second.empty())
            return 0;
        const uint64_t draw = state->second.back();
        state->second.pop_back();
        return draw % bound;
    });
}

void reset() { VKRSetScreenTestRandom(nullptr); }

bool registerSeams() {
    static const bool registered = testing_support::seams::registerReset("diagnostics-screen-tests", &reset);
    return registered;
}

} // namespace Diagnostics::screen_tests_testing
