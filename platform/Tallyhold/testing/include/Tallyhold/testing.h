// Test seams of Tallyhold (library Tallyhold_testing; programs never link it): rows seeded on any
// day, rows and events read back, the power-log module installed into the device root, removed, or
// left without its entry point, canned query answers and "SafeLogFile" under the test's control.
//
// Invariants: reset() forgets the loaded module and every open store and turns the seams off; it is
// registered with the test environment, so every test starts with nothing loaded.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tallyhold::testkit {

void reset();

// ---- Analytics rows of a given day, written as the client calls write today's ----
platform::Status seedScalar(std::string_view key, int64_t day, int64_t value);
platform::Status seedDistribution(std::string_view key, int64_t day, std::initializer_list<double> values);

struct RowCounts {
    int64_t scalars = 0;
    int64_t distributions = 0;
    int64_t events = 0;
    int64_t batterySamples = 0;
};
platform::Result<RowCounts> rowCounts();

// ---- Power log ----
platform::Status seedBatterySample(platform::Date time, int64_t fullChargeCapacity);

struct PowerLogEvent {
    double time = 0; // Unix seconds
    int32_t client = 0;
    std::string name;
    platform::Value payload;
};
// In the order they were logged.
platform::Result<std::vector<PowerLogEvent>> powerLogEvents();
// The events of a power-log copy (a SafeLogFile snapshot) at a device path.
platform::Result<std::vector<PowerLogEvent>> powerLogEventsInCopy(std::string_view devicePath);

// Copies the module built with the tree to its place under the current device root.
platform::Status installPowerLogModule();
// Removes it from the device root.
platform::Status dropPowerLogModule();
// While on, the loader looks the entry point up under a name the module does not define.
void dropPowerLogEntryPoint(bool dropped);
// How often the module file has been loaded since reset().
int powerLogModuleLoads();
// From now on the query `query` answers `answer` (a dictionary or none) without asking the module.
void cannedAnswer(std::string_view query, std::optional<platform::Value::Dictionary> answer);

// From now on "SafeLogFile" is answered without the module (a canned answer goes first): it writes
// the snapshot at the requested path when `writesSnapshot` (as the module does), and answers
// {"path": the requested path}, {"path": otherPath} or none.
struct SafeLogFile {
    bool writesSnapshot = true;
    enum class Answer { RequestedPath, OtherPath, None } answer = Answer::RequestedPath;
    std::string otherPath;
};
void controlSafeLogFile(const SafeLogFile &behaviour);

} // namespace Tallyhold::testkit
