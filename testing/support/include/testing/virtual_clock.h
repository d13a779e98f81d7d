// VirtualClockFixture: a test fixture whose every test runs on virtual time, starting at a fixed
// date, so time-outs of minutes cost nothing. The clock is real again after each test.
//
// Invariants: SetUp leaves the clock virtual, in manual mode, with no pending deadlines of the
// fixture's own; TearDown restores real time even when the test failed.
#pragma once

#include <foundation/clock.h>

#include <gtest/gtest.h>

#include <memory>

namespace testing_support {

// Makes the process clock virtual for the lifetime of the scope (for tests that are not fixtures).
class VirtualClockScope {
public:
    explicit VirtualClockScope(platform::Date start = kDefaultStart, bool autoAdvance = false);
    ~VirtualClockScope();
    VirtualClockScope(const VirtualClockScope &) = delete;
    VirtualClockScope &operator=(const VirtualClockScope &) = delete;

    // 2026-01-01 00:00:00 UTC.
    static constexpr platform::Date kDefaultStart{788918400.0};
};

class VirtualClockFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static void advance(platform::Duration d) { platform::Clock::advance(d); }
    static bool advanceToNextDeadline() { return platform::Clock::advanceToNextDeadline(); }
    static void setAutoAdvance(bool on) { platform::Clock::setAutoAdvance(on); }
    static void setDate(platform::Date d) { platform::Clock::setDate(d); }
    static platform::Date now() { return platform::Clock::now(); }
    static platform::MonotonicTime monotonic() { return platform::Clock::monotonic(); }

private:
    std::unique_ptr<VirtualClockScope> scope_;
};

} // namespace testing_support
