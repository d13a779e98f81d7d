/*
 * Collects the facts a report is headed with: identifiers, hardware, OS and kernel versions, and
 * dates as local text. Lookups that may hang run on a global queue through executeWithTimeout,
 * whose caller waits a bounded time and then goes on without them. A block that overruns is not
 * stopped, so it must write into a shared holder and not into the report object. logSafely adds a
 * process-wide latch on top: after one overrun, later blocks handed to it are skipped. The
 * incident and device identifiers are worked out on first request and then kept in the object.
 */
#include "hooks.h"

#include <Faultscribe/error_report.h>

#include <Tessivo/device_property.h>
#include <dispatch/group.h>
#include <kernel/system_info.h>
#include <stallmond/log.h>

#include <foundation/device_root.h>
#include <foundation/process.h>
#include <foundation/uuid.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace Faultscribe {

namespace {

// Shared by all reports in the process. Once set it stays set until hooks::clearLatch, so one hung
// step costs a single wait and not one per report.
std::atomic<bool> timeoutLatch{false};

// A missing property and one that does not convert to a boolean both count as false.
bool propertyIsTrue(const char *key) {
    auto value = Tessivo::deviceProperty(key);
    return value && value->asBool().value_or(false);
}

bool validUTF8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, and 4 marks a byte that cannot
        // lead. For C3 A9, C3 >> 5 is 6, so one more byte must follow and have 10 as its top bits.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        // Tested before the loop below so that a sequence cut off at the end of the text is
        // refused and not read past.
        if (extra == 4 || text.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

namespace hooks {
void clearLatch() { timeoutLatch = false; }
void setLatch() { timeoutLatch = true; }
} // namespace hooks

std::string localTime(platform::Date date, const char *format, bool milliseconds) {
    double unix = date.unixSeconds();
    auto seconds = static_cast<std::time_t>(unix);
    // The cast rounds towards zero, so times before 1970 need a step down to get the floor. For
    // -0.5 the cast gives 0, this makes it -1, and the milliseconds become 500 and not negative.
    if (static_cast<double>(seconds) > unix)
        --seconds;
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    std::string pattern = format;
    // Here %F stands for milliseconds, whereas strftime has its own meaning for it, so it must be
    // replaced before the pattern is passed on.
    if (milliseconds) {
        auto ms = static_cast<int>((unix - static_cast<double>(seconds)) * 1000.0);
        for (size_t at = pattern.find("%F"); at != std::string::npos; at = pattern.find("%F"))
            pattern.replace(at, 2, stallmond::textf("%03d", ms < 0 ? 0 : ms > 999 ? 999 : ms));
    }
    char buffer[128];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    size_t n = std::strftime(buffer, sizeof buffer, pattern.c_str(), &parts);
    return std::string(buffer, n);
}

CorvaneErrorReport::CorvaneErrorReport(std::string logType) : logType_(std::move(logType)) {}

const std::string &CorvaneErrorReport::incidentID() {
    if (incidentID_.empty())
        incidentID_ = platform::UUID::random().uuidString();
    return incidentID_;
}

const std::string &CorvaneErrorReport::deviceID() {
    if (!deviceID_.empty())
        return deviceID_;
    // The step writes into its own holder; only an answer in time is taken over.
    struct Holder {
        std::mutex mutex;
        std::string id;
    };
    // The block holds its own reference, so the holder outlives this call if the lookup answers
    // late.
    auto holder = std::make_shared<Holder>();
    bool late = executeWithTimeout(2000, [holder] {
        auto value = Tessivo::deviceProperty("InverseDeviceID");
        std::string id = value && value->isText() ? value->textOr() : std::string();
        std::lock_guard lock(holder->mutex);
        holder->id = id.empty() ? kDeviceIDMissing : id;
    });
    // The timed-out text is cached like a real answer, so later calls return at once and do not
    // wait another two seconds.
    if (late) {
        deviceID_ = kDeviceIDTimedOut;
    } else {
        std::lock_guard lock(holder->mutex);
        deviceID_ = holder->id;
    }
    return deviceID_;
}

std::string CorvaneErrorReport::hardwareModel() const {
    auto info = kernel::systemInfo();
    if (info.machineFailed)
        return {};
    // The cut can split a multi-byte character; the check below then turns the whole model into an
    // empty string.
    std::string machine = info.machine.substr(0, 127);
    return validUTF8(machine) ? machine : std::string();
}

bool CorvaneErrorReport::isLumbrel() const {
    auto info = kernel::systemInfo();
    if (info.machineFailed) {
        stallmond::logAlways("unable to run sysctl hw.machine");
        return false;
    }
    return info.machine.substr(0, 127).rfind("Lumbrel", 0) == 0;
}

bool CorvaneErrorReport::isInternalInstall() const { return propertyIsTrue("InternalBuild"); }
bool CorvaneErrorReport::isCarrierInstall() const { return propertyIsTrue("CarrierInstallCapability"); }
bool CorvaneErrorReport::isInternalOrCarrierInstall() const {
    return isInternalInstall() || isCarrierInstall();
}

// Returns true when the block was late. It may still be running then, so it must own whatever it
// touches.
bool CorvaneErrorReport::executeWithTimeout(int64_t milliseconds, platform::Block block) {
    platform::Group group;
    group.async(platform::Queue::global(platform::QoS::Default), std::move(block));
    return !group.wait(std::chrono::milliseconds(milliseconds));
}

// Returns nothing, so a caller that needs a result has to have the block record that it finished.
void CorvaneErrorReport::logSafely(platform::Block block) {
    if (timeoutLatch)
        return;
    if (executeWithTimeout(2000, std::move(block)))
        hooks::setLatch();
}

bool CorvaneErrorReport::timeoutLatched() { return timeoutLatch; }

std::string CorvaneErrorReport::systemVersionDescription() {
    platform::Value versions;
    if (auto server = platform::process::serverVersionDictionary()) {
        versions = *server;
    } else if (auto system = platform::process::systemVersionDictionary(); system.ok()) {
        versions = *system;
    }
    auto field = [&](const char *key) {
        const platform::Value *v = versions.find(key);
        return v && v->isText() ? v->textOr() : std::string("???");
    };
    return field("ProductName") + " " + field("ProductVersion") + " (" + field("ProductBuildVersion") + ")";
}

std::string CorvaneErrorReport::systemIDWithDescription(bool withDescription) {
    auto bundle = platform::device::hostPath(kCarrierSettingsBundle);
    struct stat st {};
    // Without the carrier settings bundle the result is empty even with withDescription set, so
    // the report has no UDID line at all.
    if (!bundle.ok() || ::stat(bundle->c_str(), &st) != 0)
        return {};
    auto udid = Tessivo::deviceProperty("UniqueDeviceID");
    std::string text = !udid            ? "UDID was null"
                       : udid->isText() ? udid->textOr()
                                        : "ERROR UDID was not a string";
    return withDescription ? "UDID:                " + text + "\n" : text;
}

std::optional<std::string> CorvaneErrorReport::kernelVersionDescription() {
    auto info = kernel::systemInfo();
    if (info.versionFailed)
        return std::nullopt;
    return info.version.substr(0, 1022);
}

} // namespace Faultscribe
