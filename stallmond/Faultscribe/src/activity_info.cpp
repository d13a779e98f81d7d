// Gathering and rendering the activity information of a crashed process.
#include "crash_log.h"

#include <Faultscribe/activity_info.h>

#include <activity/activity.h>
#include <dispatch/semaphore.h>
#include <foundation/clock.h>
#include <stallmond/log.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace Faultscribe {

using platform::log::Level;
using stallmond::textf;

namespace {

// A null pointer stays nullopt, which later lets a missing name be told from an empty one. Each
// whitespace character, newline included, becomes one space, so a name or message cannot split its
// line in the report; the length is unchanged ("a\tb\n" gives "a b ").
std::optional<std::string> normalised(const char *text) {
    if (!text)
        return std::nullopt;
    std::string out(text);
    for (char &c : out)
        if (std::isspace(static_cast<unsigned char>(c)))
            c = ' ';
    return out;
}

// Writes the 8-4-4-4-12 form in capitals, with dashes before bytes 4, 6, 8 and 10. This text is
// the key of binaryInfo_, so images and messages must both go through here or the lookup in
// messageLine would miss.
std::string uuidUpper(const UUIDBytes &uuid) {
    std::string out;
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += textf("%02X", uuid[i]);
    }
    return out;
}

// Reads 32 hexadecimal digits and skips dashes wherever they stand. A foreign character before the
// 32nd digit, or too few digits, gives nullopt; text after the 32nd digit is not looked at.
std::optional<UUIDBytes> uuidFromText(const std::string &text) {
    UUIDBytes out{};
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < 32; ++i) {
        char c = text[i];
        if (c == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        // Two digits share byte n / 2, high half first: "A1" stores 0x0A, then 0x0A << 4 | 1 =
        // 0xA1.
        out[n / 2] = static_cast<uint8_t>(out[n / 2] << 4 | v);
        ++n;
    }
    return n == 32 ? std::optional<UUIDBytes>(out) : std::nullopt;
}

// Keeps what follows the last slash and turns round brackets into square ones:
// "/usr/lib/libA(1).dylib" gives "libA[1].dylib". A path without a slash is used whole, and no
// path gives an empty name.
std::string bracketedName(const std::optional<std::string> &path) {
    if (!path)
        return {};
    auto slash = path->rfind('/');
    std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
    std::replace(name.begin(), name.end(), '(', '[');
    std::replace(name.begin(), name.end(), ')', ']');
    return name;
}

template <typename Record> void newestFirst(std::vector<Record> &records) {
    // The stable sort leaves records with equal time stamps in the order they were added, so
    // sorting again in a later description call does not shuffle them.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.timeStamp > b.timeStamp; });
}

// What the completion gathers, in a holder of its own; the report takes it over only when it was
// published within the wait.
struct Pending {
    // Guards the three fields below, which the completion and create() may touch at the same time.
    // Both hold the Pending by shared_ptr, so a completion that arrives after create() has
    // returned still finds it alive.
    std::mutex mutex;
    bool abandoned = false, published = false;
    OSActivityInfo gathered;
};

void gatherProcess(OSActivityInfo &info, const activity::ProcessDiagnostics &process, kernel::thread_t thread,
                   kernel::task_t task) {
    // Breadcrumbs are taken before the thread is identified, so they are kept even when the lookup
    // below fails and the trace messages are given up.
    for (const auto &crumb : process.breadcrumbs)
        info.addBreadcrumb(crumb.timeStamp, crumb.name ? crumb.name->c_str() : nullptr, crumb.activityID);
    uint64_t threadId = 0;
    if (kernel::taskInspector().threadIdentifier(task, thread, &threadId) != 0)
        return;
    auto add = [&](const activity::TraceMessage &m) {
        auto text = activity::formatMessage(m);
        info.addActivityTraceMessage(m.timeStamp, m.imageUUID ? m.imageUUID->data() : nullptr,
                                     m.imagePath ? m.imagePath->c_str() : nullptr, m.offset,
                                     text ? text->c_str() : nullptr);
    };
    // A thread inside an activity gets that activity's details and its messages for this thread;
    // the global messages are used only when the thread has no activity. If no listed activity has
    // the running id, no messages are added for this process.
    if (uint64_t running = activity::activityForThread(process, threadId)) {
        for (const auto &each : process.activities) {
            if (each.id != running)
                continue;
            info.setCrashedThreadActivity(each.startTime, each.name ? each.name->c_str() : nullptr, each.id,
                                          each.failureReason ? each.failureReason->c_str() : nullptr);
            for (const auto &message : activity::messagesOf(each, threadId))
                add(message);
            break;
        }
        return;
    }
    for (const auto &message : process.globalMessages)
        add(message);
}

} // namespace

// Returns nullptr only when the request is refused. An error passed to the completion, or a
// timeout, still gives an object, usually an empty one, so callers must not take a non-null result
// as proof that data was found.
std::shared_ptr<OSActivityInfo> OSActivityInfo::create(pid_t pid, kernel::thread_t thread,
                                                       kernel::task_t task) {
    auto pending = std::make_shared<Pending>();
    platform::Semaphore done;
    bool accepted = activity::requestDiagnostics(
        pid, activity::kDiagnosticsOption,
        [pending, done, thread, task](const activity::Diagnostics *diagnostics, int error) mutable {
            // Gathered into a local first, so the mutex is held just for the move and not during
            // the thread lookup and message formatting.
            OSActivityInfo gathered;
            if (!error && diagnostics)
                for (const auto &process : diagnostics->processes)
                    gatherProcess(gathered, process, thread, task);
            {
                std::lock_guard lock(pending->mutex);
                // Once create() has stopped waiting, nobody will read the result, so a late
                // completion drops it.
                if (!pending->abandoned) {
                    pending->gathered = std::move(gathered);
                    pending->published = true;
                }
            }
            // Signalled on errors too, so that create() need not wait out the full second, and
            // after the lock's scope has ended, so the woken thread does not run into a mutex
            // still held here.
            done.signal();
        });
    if (!accepted) {
        crashLog(Level::Error, textf("Diagnostics request for pid %d failed", pid));
        return nullptr;
    }
    // A timeout is logged but does not return: a completion that publishes between the end of the
    // wait and the lock below is still used.
    if (!done.wait(platform::Duration(std::chrono::seconds(1))))
        crashLog(Level::Error, textf("Diagnostics request for pid %d timed out", pid));
    auto info = std::make_shared<OSActivityInfo>();
    std::lock_guard lock(pending->mutex);
    // Set under the same lock that covers the check of published, so a completion either has
    // published before this point or sees the flag and discards its result.
    pending->abandoned = true;
    if (pending->published)
        *info = std::move(pending->gathered);
    return info;
}

void OSActivityInfo::addBreadcrumb(uint64_t timeStamp, const char *name, uint64_t activityID) {
    breadcrumbs_.push_back({timeStamp, normalised(name), activityID});
}

// `uuid` is null or points to 16 readable bytes. It is stored as text in the form binaryInfo_ uses
// for its keys.
void OSActivityInfo::addActivityTraceMessage(uint64_t timeStamp, const uint8_t *uuid, const char *imagePath,
                                             uint32_t offset, const char *message) {
    std::optional<std::string> uuidText;
    if (uuid) {
        UUIDBytes bytes{};
        std::copy(uuid, uuid + 16, bytes.begin());
        uuidText = uuidUpper(bytes);
    }
    traceMessages_.push_back({timeStamp, uuidText, normalised(imagePath), offset, normalised(message)});
}

// Replaces an activity set earlier, so when several processes in the diagnostics match, the last
// one gathered stays.
void OSActivityInfo::setCrashedThreadActivity(uint64_t startTime, const char *name, uint64_t activityID,
                                              const char *reason) {
    crashedThreadActivity_ =
        CrashedThreadActivity{startTime, normalised(name), activityID, normalised(reason)};
}

// The first call fixes the reference time, and later calls reuse it, so the ages in the sections
// are measured from one moment and can be compared. A stamp at or after the reference counts as 0
// instead of wrapping to a huge unsigned number.
uint64_t OSActivityInfo::elapsedTicks(uint64_t timeStamp) {
    if (!reference_)
        reference_ = platform::Clock::absoluteTime();
    return timeStamp >= *reference_ ? 0 : *reference_ - timeStamp;
}

uint64_t OSActivityInfo::secondsElapsed(uint64_t timeStamp) {
    const auto base = platform::Clock::timebase();
    // Ticks times numer / denom are nanoseconds; the division drops the fraction. With a timebase
    // of 125/3, 24000000 ticks give 3000000000 / 3000000000 = 1 second.
    return elapsedTicks(timeStamp) * base.numer / (uint64_t{base.denom} * 1000000000u);
}

double OSActivityInfo::fractionalSecondsElapsed(uint64_t timeStamp) {
    const auto base = platform::Clock::timebase();
    // Whole microseconds are computed in integers first, which fits the six decimals printed by
    // "%f". With 125/3, 36000000 ticks give 1500000 microseconds, so 1.5.
    uint64_t micros = elapsedTicks(timeStamp) * base.numer / (uint64_t{base.denom} * 1000u);
    return static_cast<double>(micros) / 1000000.0;
}

// Besides the text, this sets crashedActivityBreadcrumbName_, so it must run before
// crashedThreadActivityDescription for the "Activity Breadcrumb" line to appear.
std::string OSActivityInfo::breadcrumbDescription() {
    std::string out;
    newestFirst(breadcrumbs_);
    for (const auto &crumb : breadcrumbs_) {
        std::string seconds = textf("%llu", static_cast<unsigned long long>(secondsElapsed(crumb.timeStamp)));
        out += textf("%-6s %s", seconds.c_str(), crumb.name.value_or("").c_str());
        if (crashedThreadActivity_ && crumb.activityID == crashedThreadActivity_->activityID) {
            out += textf(" (Activity ID: 0x%016llx)\n", static_cast<unsigned long long>(crumb.activityID));
            // The walk goes from newest to oldest and each match overwrites the last, so the
            // oldest breadcrumb of the crashed activity gives the name.
            crashedActivityBreadcrumbName_ = crumb.name;
        } else {
            out += "\n";
        }
    }
    return out;
}

// The map is built once and later image lists are ignored, which keeps the entries externalImage
// has added. Images without a UUID or start address are left out; of two with the same UUID the
// later one counts.
void OSActivityInfo::initBinaryInfo(const std::vector<BinaryImage> &images) {
    if (binaryInfo_)
        return;
    binaryInfo_.emplace();
    for (const auto &image : images)
        if (image.uuid && image.start)
            (*binaryInfo_)[uuidUpper(*image.uuid)] = *image.start;
}

// Gives an image that is not in the crash report's list a made-up start address and records it, so
// further messages with this UUID get the same one. binaryInfo_ must already exist, hence the
// initBinaryInfo call at the top of both trace descriptions.
uint64_t OSActivityInfo::externalImage(const std::string &uuidText, const std::optional<std::string> &path) {
    uint64_t start = nextExternalStart_;
    // Each image gets a 4 GiB slot of its own. Message offsets are added as 32-bit values, so an
    // address cannot run into the next slot.
    nextExternalStart_ += uint64_t{1} << 32;
    BinaryImage image;
    image.identifier = bracketedName(path);
    image.displayName = image.identifier;
    image.executablePath = path.value_or("");
    image.architecture = "arm";
    image.uuid = uuidFromText(uuidText);
    image.start = start;
    image.size = uint64_t{1} << 32;
    externalImages_.push_back(std::move(image));
    (*binaryInfo_)[uuidText] = start;
    return start;
}

// A message without an image UUID prints address 0. An unknown UUID adds an entry to
// externalImages_, so that list is complete only after the trace lines have been printed. The
// message text is cut at 255 bytes.
std::string OSActivityInfo::messageLine(const ActivityTraceMessage &message) {
    uint64_t address = 0;
    if (message.imageUUIDString) {
        auto found = binaryInfo_->find(*message.imageUUIDString);
        uint64_t start = found != binaryInfo_->end()
                             ? found->second
                             : externalImage(*message.imageUUIDString, message.imagePath);
        address = start + message.offset;
    }
    std::string time = textf("%f", fractionalSecondsElapsed(message.timeStamp));
    return textf("%-12s %-26s\t0x%016llx %.255s\n", time.c_str(), bracketedName(message.imagePath).c_str(),
                 static_cast<unsigned long long>(address), message.traceMessage.value_or("").c_str());
}

std::string OSActivityInfo::crashedThreadActivityDescription(const std::vector<BinaryImage> &images) {
    // Done before the early return, so the map exists even when there is no crashed activity.
    initBinaryInfo(images);
    if (!crashedThreadActivity_)
        return {};
    const auto &a = *crashedThreadActivity_;
    std::string out =
        textf("Activity ID:             0x%016llx\n", static_cast<unsigned long long>(a.activityID));
    if (a.name)
        out += "Activity Name:           " + *a.name + "\n";
    if (crashedActivityBreadcrumbName_)
        out += "Activity Breadcrumb:     " + *crashedActivityBreadcrumbName_ + "\n";
    out += textf("Activity Running Time:   %f sec\n", fractionalSecondsElapsed(a.startTime));
    if (a.reason)
        out += "Activity Failure Reason: " + *a.reason + "\n";
    out += "\n";
    if (!traceMessages_.empty()) {
        newestFirst(traceMessages_);
        out += "Trace Messages (reverse chronological seconds):\n";
        for (const auto &message : traceMessages_)
            out += messageLine(message);
        out += "\n";
    }
    return out;
}

// Prints the same traceMessages_ as the activity description. gatherProcess puts global messages
// there when the thread had no running activity, so this heading suits a report without a crashed
// activity.
std::string OSActivityInfo::globalTraceBufferDescription(const std::vector<BinaryImage> &images) {
    initBinaryInfo(images);
    if (traceMessages_.empty())
        return {};
    newestFirst(traceMessages_);
    std::string out = "Global Trace Buffer (reverse chronological seconds):\n";
    for (const auto &message : traceMessages_)
        out += messageLine(message);
    return out + "\n";
}

} // namespace Faultscribe
