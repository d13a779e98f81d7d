// Listing a raw trace image's events against the codes file and the process-wide thread tables.
#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_listing.h>

#include <stallmond/log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Faultscribe {

using stallmond::textf;

namespace {

// Event identifiers with their two lowest bits clear. Those bits hold the start and end marks, so
// events are masked before being compared with these.
constexpr uint32_t kPathLookup = 0x03010090, kProcessExit = 0x040C0004, kThreadTerminate = 0x040C05A4,
                   kContextSwitch = 0x01400000, kStackHandoff = 0x01400008, kMadeRunnable = 0x01400018,
                   kNewThreadData = 0x07000004, kNewThreadName = 0x07010004, kExecName = 0x07010008;
constexpr uint32_t kStart = 1, kEnd = 2;
// A gathered path stops at 91 bytes, one short of this.
constexpr size_t kPathRoom = 92;
constexpr int kLinesPerPage = 64;
constexpr const char *kPageHeader =
    "   AbsTime(Us)      Delta            debugid                       arg1           arg2 "
    "          arg3           arg4                thread   cpu#  command\n\n";

// A terminated thread keeps its entry, and so its name, until its stack handoff event, because it
// can still log events in between.
struct ThreadEntry {
    std::string command;
    bool terminated = false;
};

// A path lookup in progress. The path arrives in pieces over several events of one thread and is
// listed as one line when the last has come.
struct Lookup {
    uint32_t firstArgument = 0;
    std::string path;
};

// State that outlives a single listing: calls left open or threads named in one image are known to
// the next, until clearTraceTables. The mutex guards every member.
struct Tables {
    std::mutex mutex;
    std::unordered_map<uint32_t, ThreadEntry> threads;
    std::vector<std::pair<uint32_t, uint32_t>> pending;        // child, parent
    std::map<std::pair<uint32_t, uint32_t>, double> openCalls; // (thread, base) → start (µs)
    std::unordered_map<uint32_t, Lookup> lookups;
};

Tables &tables() {
    static Tables t;
    return t;
}

struct Event {
    uint64_t stamp;
    uint32_t args[4];
    uint32_t thread, debugid;
};

// Unpacks a 32-byte record: stamp at 0, four arguments at 8, thread at 24, identifier at 28.
// memcpy is used because the image need not be aligned for these types.
Event eventAt(const uint8_t *at) {
    Event e{};
    std::memcpy(&e.stamp, at, 8);
    std::memcpy(e.args, at + 8, 16);
    std::memcpy(&e.thread, at + 24, 4);
    std::memcpy(&e.debugid, at + 28, 4);
    return e;
}

std::string nameFrom(const uint32_t *args) {
    // The extra byte keeps a name that fills all 16 bytes terminated; shorter names end at their
    // first zero.
    char bytes[17] = {};
    std::memcpy(bytes, args, 16);
    return std::string(bytes);
}

// Takes at most four words. Zero bytes are copied too, and the listing cuts the path at the first
// one when the lookup ends.
void appendBytes(std::string &path, const uint32_t *words, size_t count) {
    char bytes[16];
    std::memcpy(bytes, words, count * 4);
    for (size_t i = 0; i < count * 4 && path.size() < kPathRoom - 1; ++i)
        path.push_back(bytes[i]);
}

std::string durationText(double duration) {
    // "(%-10.1f)" with the closing bracket moved to follow the number: 12 places for short ones.
    char number[64];
    std::snprintf(number, sizeof number, "%.1f", duration);
    std::string text = std::string("(") + number + ")";
    // For 5.0 the text (5.0) has 5 characters and gets 7 spaces. Longer numbers are not cut and
    // push the rest of the line to the right.
    if (text.size() < 12)
        text.append(12 - text.size(), ' ');
    return text;
}

// The listing's fields written by hand (printf's cost dominates a listing): each gives what the
// printf conversion named beside it gives.
void padTo(std::string &out, size_t from, size_t width) {
    if (out.size() - from < width)
        out.append(width - (out.size() - from), ' ');
}

void appendHex(std::string &out, uint64_t value, size_t width) { // "%-<width>x"
    char digits[16];
    size_t n = 0;
    // Digits come out lowest first and are pushed in reverse below. The loop runs at least once so
    // that zero prints as 0.
    do {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    size_t from = out.size();
    while (n)
        out.push_back(digits[--n]);
    padTo(out, from, width);
}

void appendDecimal(std::string &out, uint64_t value, size_t width) { // "%-<width>d" of a non-negative
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    size_t from = out.size();
    while (n)
        out.push_back(digits[--n]);
    padTo(out, from, width);
}

void appendFixed(std::string &out, double value, int width) { // "%<width>.1f"
    // Rounds to tenths in whole numbers: 12.34 scales to 123.4, becomes 123 and prints as 12.3,
    // while 12.38 becomes 124 and prints as 12.4.
    double scaled = value * 10.0;
    double whole = std::floor(scaled);
    double fraction = scaled - whole;
    // Halfway cases (printf rounds them to even on the exact value), negatives and huge values go
    // through printf.
    if (!(value >= 0 && value < 1e15) || std::fabs(fraction - 0.5) < 1e-6) {
        char text[64];
        int n = std::snprintf(text, sizeof text, "%*.1f", width, value);
        // snprintf returns the length it wanted to write, so it is clamped to what the buffer can
        // hold.
        out.append(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
        return;
    }
    auto tenths = static_cast<uint64_t>(fraction > 0.5 ? whole + 1 : whole);
    char digits[32];
    size_t n = 0;
    digits[n++] = static_cast<char>('0' + tenths % 10);
    digits[n++] = '.';
    tenths /= 10;
    do {
        digits[n++] = static_cast<char>('0' + tenths % 10);
        tenths /= 10;
    } while (tenths);
    if (n < static_cast<size_t>(width))
        out.append(static_cast<size_t>(width) - n, ' ');
    while (n)
        out.push_back(digits[--n]);
}

} // namespace

// Replaces what was known of the thread, its terminated mark included. The listing does not read
// the image's thread records, so names known before the first event must be entered here.
void enterThread(uint32_t thread, const std::string &command) {
    auto &t = tables();
    std::lock_guard lock(t.mutex);
    t.threads[thread] = {command.substr(0, 16), false};
}

std::string threadCommand(uint32_t thread) {
    auto &t = tables();
    std::lock_guard lock(t.mutex);
    auto found = t.threads.find(thread);
    return found == t.threads.end() ? std::string() : found->second.command;
}

void clearTraceTables() {
    auto &t = tables();
    std::lock_guard lock(t.mutex);
    t.threads.clear();
    t.pending.clear();
    t.openCalls.clear();
    t.lookups.clear();
}

// Turns the image's events into lines, in the order they are stored. Each event first updates the
// shared tables, and then may be dropped, merged into a later line or printed. The order matters:
// filters come after the table updates so that hidden events still name threads.
std::string listTraceImage(const uint8_t *image, size_t size, const TraceCodes &codes,
                           const ListingOptions &options, uint32_t *eventCount) {
    uint32_t threads = 0;
    // An image too short for the thread count is treated as having no threads; it is also shorter
    // than the events offset, so the listing is empty.
    if (size >= 8)
        std::memcpy(&threads, image + 4, 4);
    const size_t eventsAt = traceEventsOffset(threads);
    // A partial record at the end is dropped. The count reported to the caller includes events
    // that get no line of their own.
    const size_t count = size > eventsAt ? (size - eventsAt) / kTraceEventSize : 0;
    if (eventCount)
        *eventCount = static_cast<uint32_t>(count);
    std::string out;
    // Estimates 160 bytes a line and two extra lines per page: 100 events give 160 * 104 bytes.
    // The cap keeps a huge image from reserving more than 1 GiB up front.
    out.reserve(std::min<size_t>(160 * (count + 2 * ((count + 63) / 64)), size_t{1} << 30));
    auto &t = tables();
    std::lock_guard lock(t.mutex);
    // The mutex is held for the whole listing and is not recursive, so threadCommand must not be
    // called from here; this does the same search without locking.
    auto command = [&](uint32_t thread) {
        auto found = t.threads.find(thread);
        return found == t.threads.end() ? std::string() : found->second.command;
    };
    // Ticks per microsecond. Zero, negative and NaN values fall back to 1, so the columns then
    // show raw ticks.
    const double divisor = options.divisor > 0 ? options.divisor : 1.0;
    uint64_t firstTicks = 0;
    double previousT = 0, previousA = 0;
    int linesSinceHeader = 0;
    for (size_t i = 0; i < count; ++i) {
        Event e = eventAt(image + eventsAt + i * kTraceEventSize);
        // The top byte of the stamp is the CPU and the other 56 bits are the time:
        // 0x0300000000001000 is tick 4096 on CPU 3.
        const uint64_t ticks = e.stamp & 0x00FFFFFFFFFFFFFFull;
        if (i == 0)
            firstTicks = ticks;
        // The signed cast keeps an event stamped before the first one sensible: with a first tick
        // of 100, tick 90 gives -10 and not a huge number.
        const double tick = static_cast<double>(static_cast<int64_t>(ticks - firstTicks));
        const int cpu = static_cast<int>(e.stamp >> 56);
        const uint32_t base = e.debugid & ~3u;
        if (i == 0 || linesSinceHeader >= kLinesPerPage) {
            if (i != 0)
                out +=
                    textf("\n\nNumber of microsecs since in last page %8.1f\n", (tick - previousT) / divisor);
            out += kPageHeader;
            linesSinceHeader = 0;
        }
        previousT = tick;
        const bool lookup = base == kPathLookup;
        Lookup finished;
        if (lookup) {
            auto found = t.lookups.find(e.thread);
            // The start event carries one argument and 12 bytes of path; the ones after it carry
            // 16 bytes of path each.
            if (e.debugid & kStart) {
                Lookup fresh;
                fresh.firstArgument = e.args[0];
                appendBytes(fresh.path, e.args + 1, 3);
                t.lookups[e.thread] = fresh;
            } else if (found != t.lookups.end()) {
                appendBytes(found->second.path, e.args, 4);
            }
            // Searched again because the insertion above may have added the entry or invalidated
            // the iterator.
            found = t.lookups.find(e.thread);
            // Pieces before the last produce no line, and neither does an end whose start was not
            // seen. An event marked both start and end passes straight through.
            if (!(e.debugid & kEnd) || found == t.lookups.end())
                continue;
            finished = found->second;
            finished.path.resize(std::strlen(finished.path.c_str()));
            t.lookups.erase(found);
        }
        std::string name;
        switch (base) {
        case kStackHandoff:
        case kProcessExit: {
            auto found = t.threads.find(e.thread);
            if (found != t.threads.end()) {
                // The name is copied before the entry is erased so that the thread's last line
                // still shows it. A handoff erases the entry only if the thread was marked
                // terminated earlier.
                name = found->second.command;
                if (base == kProcessExit || found->second.terminated)
                    t.threads.erase(found);
            }
            break;
        }
        case kNewThreadData:
            // The first argument is the new thread. Its name follows in a separate event from the
            // same parent, so the pair waits here until then.
            t.pending.emplace_back(e.args[0], e.thread);
            name = command(e.thread);
            break;
        case kNewThreadName: {
            for (auto it = t.pending.begin(); it != t.pending.end(); ++it)
                if (it->second == e.thread) {
                    t.threads.erase(it->first);
                    t.threads[it->first] = {nameFrom(e.args), false};
                    t.pending.erase(it);
                    break;
                }
            name = command(e.thread);
            break;
        }
        case kExecName:
            // Stored before the name is looked up, so this line already shows the new command.
            t.threads[e.thread] = {nameFrom(e.args), false};
            name = command(e.thread);
            break;
        case kThreadTerminate: {
            auto found = t.threads.find(e.thread);
            if (found != t.threads.end()) {
                name = found->second.command;
                found->second.terminated = true;
            }
            break;
        }
        default:
            name = command(e.thread);
        }
        const double a = tick / divisor;
        const double delta = previousA == 0.0 ? a : a - previousA;
        // Updated before the filter below, so a delta counts from the previous event even if that
        // one is hidden. Path pieces left the loop earlier and do not move it.
        previousA = a;
        // Class 7 events are hidden unless verbose is set or their subclass is 2. A thread name
        // event, 0x07010004, has subclass 1 and is hidden, though the tables above have taken it
        // in.
        if ((e.debugid >> 24) == 7 && !options.verbose && ((e.debugid >> 16) & 0xff) != 2)
            continue;
        std::string duration;
        if (!lookup) {
            const bool contextSwitch = e.debugid == kContextSwitch || e.debugid == kStackHandoff;
            // A start is remembered under its thread and identifier. A wake-up is remembered under
            // the thread it wakes, which is its first argument. Exits and terminations are not
            // kept as open calls.
            if (((e.debugid & kStart) || e.debugid == kMadeRunnable) && base != kProcessExit &&
                base != kThreadTerminate) {
                uint32_t thread = e.debugid == kMadeRunnable ? e.args[0] : e.thread;
                t.openCalls[{thread, base}] = a;
            } else if (((e.debugid & kEnd) && !(e.debugid & kStart)) || contextSwitch) {
                // A context switch closes the wake-up of the thread in its second argument, so the
                // duration is the time from runnable to running: woken at 100.0 and switched to at
                // 130.0 gives (30.0).
                auto key =
                    contextSwitch ? std::make_pair(e.args[1], kMadeRunnable) : std::make_pair(e.thread, base);
                double elapsed = 0;
                if (auto found = t.openCalls.find(key); found != t.openCalls.end()) {
                    elapsed = a - found->second;
                    t.openCalls.erase(found);
                }
                // An end shows a duration even when its start is unknown, as (0.0). A context
                // switch shows one only if a wait was measured.
                if ((e.debugid & kEnd) || elapsed != 0)
                    duration = durationText(elapsed);
            }
            // Catches events marked both start and end, which took the first branch and have no
            // duration yet.
            if (duration.empty() && (e.debugid & kEnd))
                duration = durationText(0);
        }
        // "%d %13.1f %10.1f" and the duration (or 13 spaces), then the name "%-28.28s  " or the
        // identifier "%-28x  ".
        appendDecimal(out, i, 0);
        out += ' ';
        appendFixed(out, a, 13);
        out += ' ';
        appendFixed(out, delta, 10);
        // A duration takes at least 12 places plus the space after it, which equals the 13 blanks,
        // so the columns stay in line either way.
        out += duration.empty() ? std::string_view("             ") : std::string_view(duration);
        if (!duration.empty())
            out += ' ';
        // Looked up without the start and end bits, so both ends of a call print the same name.
        if (const TraceCode *code = codes.find(base)) {
            size_t from = out.size();
            out.append(code->name, 0, 28);
            padTo(out, from, 28);
        } else {
            appendHex(out, base, 28);
        }
        out += "  ";
        if (lookup) {
            // Keeps the last 51 characters, since the end of a path tells more: a path of 60 loses
            // its first 9.
            std::string path =
                finished.path.size() > 51 ? finished.path.substr(finished.path.size() - 51) : finished.path;
            out += textf("%-8x   %-51s   %-8x   %-2d  %s\n", finished.firstArgument, path.c_str(), e.thread,
                         cpu, name.c_str());
        } else {
            // "%-8lx       " for each argument, then "     %-8x   %-2d  %s\n".
            for (int k = 0; k < 4; ++k) {
                appendHex(out, e.args[k], 8);
                out += "       ";
            }
            out += "     ";
            appendHex(out, e.thread, 8);
            out += "   ";
            appendDecimal(out, static_cast<uint64_t>(cpu), 2);
            out += "  ";
            out += name;
            out += '\n';
        }
        // Counts printed lines only, so hidden events do not shorten a page.
        ++linesSinceHeader;
    }
    return out;
}

} // namespace Faultscribe
