/*
 * Prints steps, lines and calls to one output, and lets a thread wait for further calls. One mutex
 * guards the output, the step, the kept calls and the count; print does not lock, so its callers
 * must hold the mutex. To wait for a call, read callCount, set the work going, then pass that
 * number to waitForCallsBeyond: a call landing in between still counts.
 */
#include "transcript.h"

#include <foundation/format.h>

namespace {
constexpr size_t kCallsKept = 8;
constexpr size_t kShownCharacters = 6;
} // namespace

std::string masked(std::string_view secret) {
    // Whole UTF-8 characters only: a cut inside one would print a broken byte.
    size_t end = 0;
    for (size_t shown = 0; end < secret.size() && shown < kShownCharacters; ++shown) {
        // Takes the lead byte, then its continuation bytes (10xxxxxx): "é" is C3 A9, so both bytes
        // go in as one shown character.
        ++end;
        while (end < secret.size() && (static_cast<unsigned char>(secret[end]) & 0xC0) == 0x80)
            ++end;
    }
    if (secret.size() <= kShownCharacters)
        end = 0;
    return std::string(secret.substr(0, end)) + "…";
}

void Transcript::print(const std::string &text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Transcript::beginStep(const std::string &title) {
    std::lock_guard lock(mutex_);
    title_ = title;
    print(platform::format("\n%d. %@", static_cast<int64_t>(++step_), title));
}

void Transcript::line(const std::string &text) {
    std::lock_guard lock(mutex_);
    print("   " + text);
}

void Transcript::call(std::string_view service, std::string_view method, std::string_view path, int status,
                      const std::string &note) {
    std::string text =
        platform::format("   -> %@ %@ %@ %@", std::string(service), std::string(method), std::string(path),
                         status == 0 ? std::string("(cut)") : std::to_string(status));
    if (!note.empty())
        text += "  " + note;
    std::lock_guard lock(mutex_);
    print(text);
    calls_.push_back(text);
    if (calls_.size() > kCallsKept)
        calls_.pop_front();
    // Keeps growing after old calls leave calls_, so calls_.size() could not stand in for it: that
    // stops at 8.
    ++callCount_;
    called_.notifyAll();
}

size_t Transcript::callCount() const {
    std::lock_guard lock(mutex_);
    return callCount_;
}

bool Transcript::waitForCallsBeyond(size_t seen, platform::Duration limit) const {
    std::unique_lock lock(mutex_);
    return called_.waitFor(lock, limit, [&] { return callCount_ > seen; });
}

int Transcript::stepNumber() const {
    std::lock_guard lock(mutex_);
    return step_;
}

std::string Transcript::stepTitle() const {
    std::lock_guard lock(mutex_);
    return title_;
}

std::vector<std::string> Transcript::lastCalls() const {
    std::lock_guard lock(mutex_);
    return {calls_.begin(), calls_.end()};
}
