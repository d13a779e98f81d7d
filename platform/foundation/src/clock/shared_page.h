// The shared clock page: how a test's virtual time reaches the processes it starts. The test (the
// owner) publishes every move of its virtual clock into a one-page file named by DEVICE_CLOCK; a
// process that finds a page owned by another live process follows it and never moves time itself.
//
// Invariants: only the owner writes the page; a follower's pending deadlines are fired by its
// watcher thread as soon as the page's time passes them.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

namespace idle {
struct Table;
}

class SharedClockPage {
public:
    struct Reading {
        int64_t mono;
        double wall;
    };
    // Called once, when the clock is made: a reading when this process follows a page.
    static std::optional<Reading> followerFromEnvironment();
    static bool isFollower();
    static int64_t followerMono();
    static double followerWall();

    // Owner side: takes the page named by DEVICE_CLOCK (when set) and publishes the current time.
    static void ownFromEnvironment(int64_t mono, double wall);
    static void publish(int64_t mono, double wall);
    static void release();
    // The page's idle table (see idle_table.h), when the page holds one and this process may write it.
    static idle::Table *idleTable();
};

} // namespace platform
