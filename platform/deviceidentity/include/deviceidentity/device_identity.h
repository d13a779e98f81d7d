// The device-identity services. Their state is the device's file "/var/db/deviceidentity/state.plist"
// ({"BuildKind": n, "RecertifyResults": [results still scripted], "RecertifyCount": n}), read at
// every call, so the programs a test starts see what it scripted.
//
// Invariants: no file or no value means build kind 0 and recertification succeeding (1); each
// recertification takes the first scripted result and is counted.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <vector>

namespace deviceidentity {

inline constexpr const char *kStatePath = "/var/db/deviceidentity/state.plist";
inline constexpr int kBuildKindRollsNotApplicable = 1;
inline constexpr int kRecertifySucceeded = 1;

int buildKind();
// 1 on success, anything else a failure.
int recertifyDevice();

namespace control {
platform::Status setBuildKind(int kind);
platform::Status scriptRecertification(std::vector<int> results);
int64_t recertifyCount();
} // namespace control

} // namespace deviceidentity
