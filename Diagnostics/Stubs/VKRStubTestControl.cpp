/*
 * Keeps the rules, releases and recorded starts of the stub tests in one shared object behind one
 * mutex. Rules come in singly through setRule(), or together from JSON through loadRulesFile() and
 * loadRules(), with readRule() checking each entry. ruleFor() and starts() return copies, so
 * callers use them without the lock.
 */
#include "VKRStubTestControl.h"

#include <foundation/files.h>
#include <foundation/json.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace Diagnostics {
namespace {

platform::Error ruleError(const std::string &why) {
    return platform::Error::make("com.corvane.Diagnostics.stubs", EINVAL, why);
}

// Missing fields take defaults: an empty object gives a rule that finishes at once with progress
// 100. An unknown finish word is an error, so a misspelt rule is not taken for "now".
platform::Result<VKRStubRule> readRule(const platform::Value &entry) {
    if (!entry.isDictionary())
        return ruleError("a rule is no object");
    VKRStubRule rule;
    auto finish = entry["finish"].textOr("now");
    if (finish == "now")
        rule.finish = VKRStubRule::Finish::AtOnce;
    else if (finish == "after")
        rule.finish = VKRStubRule::Finish::After;
    else if (finish == "released")
        rule.finish = VKRStubRule::Finish::WhenReleased;
    else if (finish == "cancelled")
        rule.finish = VKRStubRule::Finish::OnlyCancelled;
    else
        return ruleError("unknown finish \"" + finish + "\"");
    auto seconds = entry["seconds"].asDouble().value_or(0);
    // The delay may be at most one day, 86400 seconds.
    if (seconds < 0 || seconds > 86400)
        return ruleError("seconds out of range");
    rule.after = platform::seconds(seconds);
    if (const auto *bytes = entry.find("fileBytes")) {
        auto n = bytes->asUInt64();
        // The limit is 64 MiB, 64 * 1048576 = 67108864 bytes; complete() builds the whole content
        // in memory.
        if (!n || *n > (64u << 20))
            return ruleError("fileBytes out of range");
        rule.fileBytes = *n;
    }
    if (const auto *results = entry.find("results"))
        rule.results = *results;
    rule.progress = entry["progress"].asDouble().value_or(100);
    return rule;
}

} // namespace

VKRStubTestControl &VKRStubTestControl::shared() {
    static VKRStubTestControl control;
    return control;
}

void VKRStubTestControl::setRule(int64_t testID, VKRStubRule rule) {
    std::lock_guard lock(mutex_);
    rules_[testID] = std::move(rule);
}

// A test without a rule gets a default one; hasRule() tells the two apart.
VKRStubRule VKRStubTestControl::ruleFor(int64_t testID) const {
    std::lock_guard lock(mutex_);
    auto rule = rules_.find(testID);
    return rule == rules_.end() ? VKRStubRule{} : rule->second;
}

bool VKRStubTestControl::hasRule(int64_t testID) const {
    std::lock_guard lock(mutex_);
    return rules_.count(testID) != 0;
}

platform::Status VKRStubTestControl::loadRules(const platform::Value &rules) {
    const auto *entries = rules.asDictionary();
    if (!entries)
        return ruleError("the rules are no object");
    // Entries are gathered here first, so one bad entry returns an error before any stored rule
    // has changed.
    std::map<int64_t, VKRStubRule> read;
    for (const auto &[key, entry] : *entries) {
        int64_t identifier = 0;
        auto [end, failure] = std::from_chars(key.data(), key.data() + key.size(), identifier);
        // The whole key must be used up: "12a" parses as 12 but stops at the "a" and is refused,
        // as are an empty key and a number too large for 64 bits.
        if (failure != std::errc() || end != key.data() + key.size())
            return ruleError("test identifier \"" + key + "\" is no number");
        auto rule = readRule(entry);
        if (!rule.ok())
            return rule.error();
        read[identifier] = std::move(rule).value();
    }
    std::lock_guard lock(mutex_);
    // Merges: a rule with the same identifier is replaced, and the others stay.
    for (auto &[identifier, rule] : read)
        rules_[identifier] = std::move(rule);
    return {};
}

platform::Status VKRStubTestControl::loadRulesFile() {
    // The file is optional; without it the call succeeds and the rules stay as they are.
    if (!platform::files::exists(kVKRStubTestsPath))
        return {};
    auto bytes = platform::files::readFile(kVKRStubTestsPath);
    if (!bytes.ok())
        return bytes.error();
    auto rules = platform::json::read(bytes.value());
    if (!rules.ok())
        return rules.error();
    return loadRules(rules.value());
}

// May come before the test starts; the release is kept until reset().
void VKRStubTestControl::release(int64_t testID) {
    std::lock_guard lock(mutex_);
    released_[testID] = true;
}

bool VKRStubTestControl::isReleased(int64_t testID) const {
    std::lock_guard lock(mutex_);
    auto released = released_.find(testID);
    return released != released_.end() && released->second;
}

void VKRStubTestControl::recordStart(VKRStubStart start) {
    std::lock_guard lock(mutex_);
    starts_.push_back(std::move(start));
}

std::vector<VKRStubStart> VKRStubTestControl::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

// Releases go as well, so a test that waits for its release waits again in the next run.
void VKRStubTestControl::reset() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    released_.clear();
    starts_.clear();
}

} // namespace Diagnostics
