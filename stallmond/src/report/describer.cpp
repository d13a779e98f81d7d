/*
 * Turns the bytes of a kernel stack snapshot into the text of a report. describeSnapshot walks the
 * buffer record by record, telling memory, task and thread records apart by the magic number in
 * their first four bytes, and appends to one output string. A task's text is held back in a
 * PendingTask, because the thread records that follow it add both lines and processor time; emit
 * writes it out once the next task, an error or the end of the buffer is reached. The walk also
 * fills the caller's map of shared cache slides.
 */
#include <stallmond/describer.h>
#include <stallmond/log.h>

#include <kernel/snapshot_format.h>

#include <Addrlore/shared_caches.h>

#include <foundation/process.h>

#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace stallmond {

namespace ss = kernel::snapshot;

namespace {

// Reads at an offset of a record that is known to fit.
template <typename T> T at(const uint8_t *record, size_t offset) {
    // Records need not start at an aligned address, since the arrays behind a record can have
    // sizes that are not multiples of eight, so the value is copied out rather than read through a
    // cast pointer.
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// The three texts are kept apart because the time totals are printed between process and images,
// yet are not known until the last thread has been added.
struct PendingTask {
    std::string process, images, threads;
    uint64_t userNs = 0, systemNs = 0;
};

// Empties the optional after writing, so a second call adds nothing. With no task held it returns
// at once, which lets the walk call it before the first task and on its way out.
void emit(std::string &out, std::optional<PendingTask> &task) {
    if (!task)
        return;
    out += task->process;
    out += textf("\tuser   time in task: %18.6f seconds\n", static_cast<double>(task->userNs) / 1e9);
    out += textf("\tsystem time in task: %18.6f seconds\n", static_cast<double>(task->systemNs) / 1e9);
    out += task->images;
    out += task->threads;
    task.reset();
}

// Reads 16 bytes, which the caller must have checked, and gives 32 lowercase hex digits without
// dashes.
std::string uuidHex(const uint8_t *uuid) {
    std::string out;
    for (int i = 0; i < 16; ++i)
        out += textf("%02x", uuid[i]);
    return out;
}

// The caller must have checked that kMemoryRecordSize bytes fit; no bounds are tested here.
void describeMemory(std::string &out, const uint8_t *r) {
    namespace o = ss::memory;
    // The level is asked of the kernel now, not read from the record, so it belongs to the time of
    // describing, while the page counts belong to the time of capture.
    int level = kernel::memorystatus_control(kernel::kMemoryStatusLevel, 0, 0, nullptr, 0);
    out += textf("Skarve Level:      %9d\n", level);
    // Each format must take exactly one int, because the loop below passes it the one int32_t
    // found at the paired offset. The order here is the order in the report.
    const std::pair<const char *, size_t> lines[] = {
        {"Free Pages:        %9d\n", o::kFree},           {"Active Pages:      %9d\n", o::kActive},
        {"Inactive Pages:    %9d\n", o::kInactive},       {"Purgeable Pages:   %9d\n", o::kPurgeable},
        {"Wired Pages:       %9d\n", o::kWired},          {"Speculative Pages: %9d\n", o::kSpeculative},
        {"Throttled Pages:   %9d\n", o::kThrottled},      {"File-backed Pages: %9d\n", o::kFileBacked},
        {"Compressions:      %9d\n", o::kCompressions},   {"Decompressions:    %9d\n", o::kDecompressions},
        {"Compressor Size:   %9d\n", o::kCompressorSize}, {"Busy Buffer Count: %9d\n", o::kBusyBuffers}};
    for (const auto &[format, offset] : lines)
        out += textf(format, at<int32_t>(r, offset));
    // The wanted and reclaimed counts are printed only if this byte is nonzero.
    if (r[o::kWantedValid]) {
        out += textf("Pages Wanted:      %9d\n", at<int32_t>(r, o::kPagesWanted));
        out += textf("Pages Reclaimed:   %9d\n", at<int32_t>(r, o::kPagesReclaimed));
    } else {
        out += "Mem Pressure:    Unavailable";
    }
}

// A wide frame takes 16 bytes and a narrow one 8, and the first half of each is the address that
// gets printed. With wide set, frame 2 is read at byte 32; without it, at byte 16. The caller must
// have checked that count frames fit.
std::string frames(const uint8_t *p, uint32_t count, bool wide) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        if (wide)
            out += textf(" %#llx", static_cast<unsigned long long>(at<uint64_t>(p, 16 * size_t{i})));
        else
            out += textf(" %#x", at<uint32_t>(p, 8 * size_t{i}));
    }
    return out;
}

} // namespace

// Multiplies before dividing to keep the fraction until the end: 24 units give 3000 / 3 = 1000 ns,
// and 1 unit gives 41, the rest being cut off.
uint64_t machToNanoseconds(uint64_t units) { return units * 125u / 3u; }

std::string qosName(int8_t qos) {
    static const char *names[] = {
        "QOS_CLASS_UNSPECIFIED", "QOS_CLASS_MAINTENANCE",    "QOS_CLASS_BACKGROUND",      "QOS_CLASS_UTILITY",
        "QOS_CLASS_DEFAULT",     "QOS_CLASS_USER_INITIATED", "QOS_CLASS_USER_INTERACTIVE"};
    // The value is the index into the table, so 4 gives QOS_CLASS_DEFAULT; the range test keeps a
    // value from the snapshot from reading outside it.
    if (qos >= 0 && qos <= 6)
        return names[qos];
    return textf("QOS_CLASS_UNKNOWN (%u)", static_cast<unsigned>(qos));
}

// Joins the names of the set bits with '|', in table order: 0x5 gives "TH_WAIT|TH_RUN". Bits
// without a table entry, such as 0x40, are left out silently, and a state of 0 gives an empty
// string.
std::string threadStateNames(uint32_t state) {
    static const std::pair<uint32_t, const char *> names[] = {
        {0x1, "TH_WAIT"},       {0x2, "TH_SUSP"},        {0x4, "TH_RUN"},  {0x8, "TH_UNINT"},
        {0x10, "TH_TERMINATE"}, {0x20, "TH_TERMINATE2"}, {0x80, "TH_IDLE"}};
    std::string out;
    for (const auto &[bit, name] : names)
        if (state & bit) {
            if (!out.empty())
                out += '|';
            out += name;
        }
    return out;
}

// Unlike threadStateNames, this walks the bits and not the table, so unknown bits show up too:
// 0x801 gives "TH_SFLAG_FAIRSHARE_TRIPPED|TH_SFLAG_UNKNOWN_0x0800".
std::string schedulerFlagNames(uint32_t flags) {
    static const std::pair<uint32_t, const char *> names[] = {
        {0x1, "TH_SFLAG_FAIRSHARE_TRIPPED"},
        {0x2, "TH_SFLAG_FAILSAFE"},
        {0x4, "TH_SFLAG_THROTTLED"},
        {0x8, "TH_SFLAG_PROMOTED"},
        {0x10, "TH_SFLAG_ABORT"},
        {0x20, "TH_SFLAG_ABORTSAFELY"},
        {0x40, "TH_SFLAG_DEPRESS"},
        {0x80, "TH_SFLAG_POLLDEPRESS"},
        {0x100, "TH_SFLAG_PRI_UPDATE"},
        {0x200, "TH_SFLAG_EAGERPREEMPT"},
        {0x400, "TH_SFLAG_RW_PROMOTED"},
        {0x1000, "TH_SFLAG_PENDING_THROTTLE_DEMOTION"},
        {0x2000, "TH_SFLAG_PENDING_THROTTLE_PROMOTION"}};
    if (flags == 0)
        return "    none";
    std::string out;
    // The loop ends when the shift pushes the top bit out and leaves 0, after all 32 bits have
    // been tried.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(flags & bit))
            continue;
        std::string name = textf("TH_SFLAG_UNKNOWN_0x%04X", bit);
        for (const auto &[known, text] : names)
            if (known == bit)
                name = text;
        if (!out.empty())
            out += '|';
        out += name;
    }
    return out;
}

// Decides from the low 32 bits of the entry's user data first. Bit 0x1 is enough alone, while bit
// 0x100 counts only together with priority 10.
bool isFrontmost(const kernel::PriorityEntry &entry) {
    uint32_t low = static_cast<uint32_t>(entry.userData);
    if ((low & 0x1) || ((low & 0x100) && entry.priority == 10))
        return true;
    // The name is looked up by pid at the time of describing, not taken from the snapshot, and a
    // failed lookup counts as not frontmost.
    auto name = platform::process::nameForPid(entry.pid);
    return name && *name == "Gantrey";
}

// Appends to out and leaves its earlier content alone. Position never passes length, because it
// moves on only after the whole record, with its trailing arrays, has been found to fit; the
// subtraction in fits relies on that.
void describeSnapshot(std::string &out, const uint8_t *buffer, size_t length, size_t entryCount,
                      const kernel::PriorityEntry *entries, SlideMap &slides) {
    out.reserve(out.size() + 409600);
    std::optional<PendingTask> task;
    size_t position = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // A record that does not fit ends the walk: what came before it is kept.
    auto truncated = [&] {
        emit(out, task);
        out += textf("Error: truncated record at offset %zu\n", position);
        out += "\n";
    };
    // Whether `bytes` more fit after the position (sums in 64 bits cannot wrap for these sizes).
    auto fits = [&](uint64_t bytes) { return bytes <= length - position; };
    while (position < length) {
        // The magic itself needs four bytes, so one to three stray bytes at the end are reported
        // as a truncated record.
        if (!fits(4))
            return truncated();
        const uint8_t *r = buffer + position;
        uint32_t magic = at<uint32_t>(r, 0);
        if (magic == ss::kMemoryMagic) {
            if (!fits(ss::kMemoryRecordSize))
                return truncated();
            // Memory text goes straight to out, so it comes before the text of a task that is
            // still held.
            describeMemory(out, r);
            position += ss::kMemoryRecordSize;
        } else if (magic == ss::kTaskMagic) {
            if (!fits(ss::kTaskRecordSize))
                return truncated();
            namespace o = ss::task;
            uint32_t flags = at<uint32_t>(r, o::kFlags);
            // Widened to 64 bits before the multiplication below, so that a huge count from the
            // record gives a huge size that fails the fit test instead of wrapping to a small one.
            uint64_t loadCount = at<uint32_t>(r, o::kLoadInfoCount);
            int32_t donating = at<int32_t>(r, o::kDonatingCount);
            uint64_t addressSize = (flags & o::kFlag64BitUser) ? 8 : 4;
            // Behind the fixed part come the images, each an address and a 16-byte UUID, then the
            // donating pids of 4 bytes each. Two 64-bit images and three donors make 2 * 24 + 3 *
            // 4 = 60 bytes.
            uint64_t trailing = loadCount * (addressSize + 16) + (donating > 0 ? uint64_t(donating) * 4 : 0);
            // Tested before the held task is touched, so a bad record ends the report with the
            // previous task still written in full. A negative donor count is treated as truncation
            // as well.
            if (donating < 0 || !fits(ss::kTaskRecordSize + trailing))
                return truncated();
            emit(out, task);
            task.emplace();
            int32_t pid = at<int32_t>(r, o::kPid);
            // Keyed by the cache's UUID text, so tasks sharing a cache share one entry and the
            // last one read sets the slide.
            slides[Addrlore::uuidText(at<Addrlore::UUIDBytes>(r, o::kSharedCacheUUID))] =
                at<int64_t>(r, o::kSharedCacheSlide);
            // The totals start from the time of terminated threads; each thread record that
            // follows adds its own.
            task->userNs = machToNanoseconds(at<uint64_t>(r, o::kUserTimeTerminated));
            task->systemNs = machToNanoseconds(at<uint64_t>(r, o::kSystemTimeTerminated));
            std::string &p = task->process;
            p.reserve(1024);
            p += textf("\nProcess %d info:\n", pid);
            // The first entry with this pid decides, even if a later one would be frontmost.
            for (size_t i = 0; i < entryCount; ++i)
                if (entries[i].pid == pid) {
                    if (isFrontmost(entries[i]))
                        p += "\tFrontmost\n";
                    break;
                }
            if (uint32_t suspended = at<uint32_t>(r, o::kSuspendCount))
                p += textf("\tSuspended with suspend count: %d\n", suspended);
            if (flags & o::kFlagFrozen)
                p += "\tfrozen:                    true\n";
            if (uint32_t resident = at<uint32_t>(r, o::kResidentPages))
                p += textf("\tresident memory bytes:  %d\n", static_cast<int>(resident * pageSize));
            p += textf("\tpage faults:          %10d\n", at<int32_t>(r, o::kPageFaults));
            p += textf("\tpage-ins:             %10d\n", at<int32_t>(r, o::kPageIns));
            p += textf("\tcopy-on-write faults: %10d\n", at<int32_t>(r, o::kCopyOnWriteFaults));
            p += textf("\ttimes throttled:      %10u\n", at<uint32_t>(r, o::kTimesThrottled));
            p += textf("\ttimes did throttle:   %10u\n", at<uint32_t>(r, o::kTimesDidThrottle));
            // One byte longer than the field and zeroed, so the name is terminated even when it
            // fills the whole field.
            char command[o::kCommandSize + 1] = {};
            std::memcpy(command, r + o::kCommand, o::kCommandSize);
            // This pointer runs through the trailing arrays in order: the image loop leaves it at
            // the first donating pid, so the donor loop must come second.
            const uint8_t *info = r + ss::kTaskRecordSize;
            if (loadCount) {
                task->images = textf("\nProcess %d binary images:\n", pid);
                for (uint64_t i = 0; i < loadCount; ++i, info += addressSize + 16) {
                    if (addressSize == 8)
                        task->images +=
                            textf(" %#llx", static_cast<unsigned long long>(at<uint64_t>(info, 0)));
                    else
                        task->images += textf(" %#x", at<uint32_t>(info, 0));
                    task->images += " <" + uuidHex(info + addressSize) + ">\n";
                }
            }
            std::string donors;
            for (int32_t i = 0; i < donating; ++i, info += 4)
                donors += (i ? ", " : "") + std::to_string(at<int32_t>(info, 0));
            p += "\tdonating PIDs: " + donors + "\n";
            // Only the heading is set here; the thread records that follow append their text to
            // it.
            task->threads = textf("\nProcess %d %s threads:\n", pid, command);
            position += ss::kTaskRecordSize + trailing;
        } else if (magic == ss::kThreadMagic) {
            if (!fits(ss::kThreadRecordSize))
                return truncated();
            namespace o = ss::thread;
            uint64_t kernelCount = at<uint32_t>(r, o::kKernelFrameCount);
            uint64_t userCount = at<uint32_t>(r, o::kUserFrameCount);
            uint8_t flags = r[o::kFlags];
            // Kernel and user frames have separate width flags, so one thread can mix both sizes.
            // Five wide kernel frames and three narrow user frames take 5 * 16 + 3 * 8 = 104
            // bytes.
            uint64_t kernelSize = (flags & o::kFlag64BitKernelFrames) ? 16 : 8;
            uint64_t userSize = (flags & o::kFlag64BitUserFrames) ? 16 : 8;
            uint64_t trailing = kernelCount * kernelSize + userCount * userSize;
            if (!fits(ss::kThreadRecordSize + trailing))
                return truncated();
            std::string t;
            t.reserve(1024);
            t += textf("thread %#llx %s %#llx\n",
                       static_cast<unsigned long long>(at<uint64_t>(r, o::kThreadId)),
                       threadStateNames(at<uint32_t>(r, o::kState)).c_str(),
                       static_cast<unsigned long long>(at<uint64_t>(r, o::kWaitEvent)));
            t += textf("\tthread priority:      %11d\n", at<int32_t>(r, o::kScheduledPriority));
            t += textf("\tBase thread priority: %11d\n", at<int32_t>(r, o::kBasePriority));
            t += "\trequested qos:           " + qosName(static_cast<int8_t>(r[o::kRequestedQoS])) + "\n";
            t += "\trequested qos overrride: " + qosName(static_cast<int8_t>(r[o::kRequestedQoSOverride])) +
                 "\n";
            t += "\teffective qos:           " + qosName(static_cast<int8_t>(r[o::kEffectiveQoS])) + "\n";
            t += "\tthread sched flags: " + schedulerFlagNames(at<uint32_t>(r, o::kSchedulerFlags)) + "\n";
            if (uint64_t continuation = at<uint64_t>(r, o::kContinuation))
                t += textf("\tkernel cont: %#llx\n", static_cast<unsigned long long>(continuation));
            // Kernel frames come first and user frames directly after them, which is why the user
            // part starts at kernelCount * kernelSize.
            const uint8_t *frameBytes = r + ss::kThreadRecordSize;
            if (kernelCount)
                t += "\tkernel:" + frames(frameBytes, static_cast<uint32_t>(kernelCount), kernelSize == 16) +
                     "\n";
            if (userCount)
                t += "\tuser:" +
                     frames(frameBytes + kernelCount * kernelSize, static_cast<uint32_t>(userCount),
                            userSize == 16) +
                     "\n";
            uint64_t userNs = machToNanoseconds(at<uint64_t>(r, o::kUserTime));
            uint64_t systemNs = machToNanoseconds(at<uint64_t>(r, o::kSystemTime));
            t += textf("\tuser   time in thread: %12.6f seconds\n", static_cast<double>(userNs) / 1e9);
            t += textf("\tsystem time in thread: %12.6f seconds\n", static_cast<double>(systemNs) / 1e9);
            // The nanoseconds added here are the same rounded values printed for the thread, so
            // the task total is their sum plus the time of terminated threads.
            if (task) {
                task->threads += t;
                task->userNs += userNs;
                task->systemNs += systemNs;
            } else {
                out += t; // a thread before any task has no task to join
            }
            position += ss::kThreadRecordSize + trailing;
        } else {
            // The length of an unknown record cannot be known, so the walk has no way to find the
            // next one and must stop.
            emit(out, task);
            out += textf("Error: unrecognized magic value %#x\n", magic);
            out += "\n";
            return;
        }
    }
    // The last task has no following task record to push it out.
    emit(out, task);
    out += "\n";
}

} // namespace stallmond
