// VKRStubTestControl: how the stand-in tests behave until the hardware tests replace them, per test
// identifier: finish at once, after a time on the platform clock, when released, or only once
// cancelled; write a result file of a given size in the temporary folder; set results and
// progress. Every start is recorded with its inputs.
//
// Invariants: one control per process, read and changed under its lock; a test without a rule
// finishes at once with empty results.
#pragma once

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr const char *kVKRStubTestsPath = "/etc/diagnostics/stub-tests.json";

struct VKRStubRule {
    enum class Finish { AtOnce, After, WhenReleased, OnlyCancelled };
    Finish finish = Finish::AtOnce;
    platform::Duration after{};
    std::optional<uint64_t> fileBytes; // a result file of this size
    platform::Value results = platform::Value::dictionary();
    double progress = 100;
};

struct VKRStubStart {
    int64_t testID = 0;
    std::string className;
    std::string serialNumber;
    platform::Value inputs;
};

class VKRStubTestControl {
public:
    static VKRStubTestControl &shared();

    void setRule(int64_t testID, VKRStubRule rule);
    VKRStubRule ruleFor(int64_t testID) const;
    // True when a rule was set or loaded for the identifier: the stand-in then runs in place of a
    // test that has landed.
    bool hasRule(int64_t testID) const;
    // Rules from JSON: {"<id>": {"finish": "now"|"after"|"released"|"cancelled", "seconds": d,
    // "fileBytes": n, "results": {...}, "progress": p}}.
    platform::Status loadRules(const platform::Value &rules);
    // The rules of kVKRStubTestsPath when the file exists.
    platform::Status loadRulesFile();

    // Releases the tests of an identifier waiting to be released (now and later ones).
    void release(int64_t testID);
    bool isReleased(int64_t testID) const;

    void recordStart(VKRStubStart start);
    std::vector<VKRStubStart> starts() const;
    void reset();

private:
    mutable std::mutex mutex_;
    std::map<int64_t, VKRStubRule> rules_;
    std::map<int64_t, bool> released_;
    std::vector<VKRStubStart> starts_;
};

} // namespace Diagnostics
