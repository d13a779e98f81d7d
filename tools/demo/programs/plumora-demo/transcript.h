// The demo's transcript: numbered steps with their lines, and every call a stand-in answers,
// printed as it happens. Secrets never reach it whole: callers pass them through masked().
//
// Invariants: lines are printed whole (calls come from the stand-ins' threads); the last calls are
// kept so a failure can show them again.
#pragma once

#include <foundation/clock.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The first 6 characters of a secret and "…" (a shorter one shows only "…").
std::string masked(std::string_view secret);

class Transcript {
public:
    explicit Transcript(std::FILE *out) : out_(out) {}

    // Starts step n+1 and prints its heading.
    void beginStep(const std::string &title);
    void line(const std::string &text);
    // One call: who answered, method, path, status (0: cut without a reply) and a short note.
    void call(std::string_view service, std::string_view method, std::string_view path, int status,
              const std::string &note);

    int stepNumber() const;
    std::string stepTitle() const;
    // The last calls printed, oldest first.
    std::vector<std::string> lastCalls() const;
    // Calls printed so far; and a wait (at most `limit`) until more than `seen` were printed.
    size_t callCount() const;
    bool waitForCallsBeyond(size_t seen, platform::Duration limit) const;

private:
    void print(const std::string &text);

    std::FILE *out_;
    mutable std::mutex mutex_;
    int step_ = 0;
    std::string title_;
    std::deque<std::string> calls_;
    size_t callCount_ = 0;
    mutable platform::ClockCondition called_;
};
