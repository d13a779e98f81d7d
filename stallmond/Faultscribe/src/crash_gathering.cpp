// Gathering a crash report from the crashed process: the exception as delivered, the process's
// identity and ancestry, its environment, then images, threads and the loader's record through
// the symbolicator, with the process attached (and let go on every path).
#include "crash_log.h"
#include "hooks.h"

#include <Faultscribe/crash_report.h>

#include <Faultscribe/activity_info.h>

#include <Addrlore/symbolicator.h>
#include <FaultledgerSupport/report_support.h>
#include <foundation/preferences.h>
#include <stallmond/log.h>

#include <atomic>
#include <mutex>

namespace Faultscribe {

using platform::log::Level;
using stallmond::textf;

namespace {

constexpr const char *kPreferencesDomain = "com.corvane.Faultledger";

// Detaches on every way out of the gathering, a raised exception included.
struct AttachGuard {
    // Zero means nothing is attached, so the destructor does nothing. gather() sets the pid only
    // after attach() succeeded, which keeps a failed attach from being answered by a detach.
    pid_t pid = 0;
    ~AttachGuard() {
        if (pid)
            kernel::taskInspector().detach(pid);
    }
};

} // namespace

// The closure takes the text by move and owns it, so the logging does not depend on the caller's
// string.
void crashLog(Level level, std::string text) {
    CorvaneErrorReport::logSafely(
        [level, text = std::move(text)] { platform::log::toSystemLog(level, "CrashReport", text); });
}

// An override of zero or more is asked for on each call and wins. The preference behind it is read
// once, by the static initialiser, so a change of the setting is not seen until the process starts
// again. A missing or non-boolean value counts as off.
bool CrashReport::symbolicateCrashes() {
    if (int stated = hooks::symbolicateOverride(); stated >= 0)
        return stated != 0;
    static const bool value = [] {
        auto setting = platform::preferences::copyValue("SymbolicateCrashes", kPreferencesDomain);
        bool on = setting && setting->asBool().value_or(false);
        if (on)
            crashLog(Level::Notice, "Symbolication requested by preference");
        return on;
    }();
    return value;
}

CrashReport::CrashReport(const CrashRequest &request) : CorvaneErrorReport(kFLSProblemTypeCrash) {
    gather(request);
}

// Fills the report in an order later steps rely on: the exception is unpacked first, then pid and
// task are found from each other, then the process is attached, then facts looked up by pid, and
// last what needs the task's memory. The two early returns leave a report that holds the exception
// and date but no process details.
void CrashReport::gather(const CrashRequest &request) {
    auto &kernel = kernel::taskInspector();
    // Taken from the type as delivered, because the unpacking below can turn a 10 into another
    // type and the decision to attach must not change with it.
    const bool badAccessOrCrash = request.exceptionType == 1 || request.exceptionType == 10;
    thread_ = request.thread;
    // Minus one stands for no crashed thread. Zero would name the first thread, and description()
    // tests for zero or more.
    data_.crashedThread = -1;
    data_.threadStateFlavor = request.threadStateFlavor;
    data_.threadState.assign(
        request.threadState.begin(),
        request.threadState.begin() +
            static_cast<std::ptrdiff_t>(std::min(request.threadState.size(), kMaximumThreadStateWords)));
    data_.exceptionType = request.exceptionType;
    data_.exceptionCodes = request.codes;
    // A type 10 packs three values into its first code. With 0x0B100000, bits 20 to 23 give 1,
    // which becomes the exception type, bits 24 to 31 give 11, the signal, and the low 20 bits,
    // here 0, stay as the code. With 0x06000000 the packed type is 0, so the type stays 10 and the
    // signal is 6.
    if (data_.exceptionType == 10 && !data_.exceptionCodes.empty()) {
        auto code0 = static_cast<uint64_t>(data_.exceptionCodes[0]);
        if (auto original = static_cast<int32_t>((code0 >> 20) & 0xf))
            data_.exceptionType = original;
        data_.signal = static_cast<int32_t>((code0 >> 24) & 0xff);
        data_.exceptionCodes[0] = static_cast<int64_t>(code0 & 0xfffff);
    }
    data_.date = platform::Clock::now();
    task_ = request.task;
    // With no task delivered, the second code supplies the pid and the task is looked up from it.
    // The size test guards that index.
    if (task_ == kernel::kNoTask && data_.exceptionType == 10 && data_.exceptionCodes.size() >= 2) {
        data_.pid = static_cast<pid_t>(static_cast<uint32_t>(data_.exceptionCodes[1]));
        if (int e = kernel.taskForPid(data_.pid, &task_)) {
            crashLog(Level::Error, textf("task_for_pid(%d) failed with error %d: %s", data_.pid, e,
                                         kernel::errorText(e).c_str()));
            task_ = 0;
            return;
        }
    }
    // The pid is still zero when the branch above was not taken, so here the lookup runs the other
    // way, from task to pid.
    if (data_.pid == 0) {
        if (int e = kernel.pidForTask(task_, &data_.pid)) {
            crashLog(Level::Error, textf("pid_for_task(%x) failed with error %d: %s",
                                         static_cast<unsigned>(task_), e, kernel::errorText(e).c_str()));
            data_.pid = 0;
            return;
        }
    }
    // Declared at function scope so that the process stays attached through the symbolicator work
    // below. It also lets go when extractBinaryImageInfo() throws again what it caught.
    AttachGuard attached;
    // A failed attach is only logged, and the gathering goes on without it.
    if (badAccessOrCrash && data_.pid) {
        if (int e = kernel.attach(data_.pid))
            crashLog(Level::Error,
                     textf("ptrace() attach failed with error %d: %s", e, kernel::errorText(e).c_str()));
        else
            attached.pid = data_.pid;
    }
    if (data_.signal == 6) {
        if (int e = kernel.dirtyFlags(data_.pid, &data_.dirtyFlags))
            crashLog(
                Level::Error,
                textf("[CrashReport exceptionCodesDescriptionWithPrefix:] proc_get_dirty() failed: (%d/%d)",
                      -1, e));
    }
    if (uint32_t status = 0; kernel.codeSigningStatus(data_.pid, &status) == 0)
        data_.codeSigningStatus = status;
    kernel::ProcessRecord record;
    if (kernel.processRecord(data_.pid, &record) == 0) {
        data_.ppid = record.ppid;
        data_.uid = record.uid;
        // extractAnnotationFile() compares a file's owner with this uid and does nothing while the
        // flag is unset, so the record must be read before the images.
        uidKnown_ = true;
        // Must be known before memory is read through pointers: readAddress() takes 8 or 4 bytes
        // by it, and the CPU type below is widened by it.
        data_.is64Bit = (record.flags & kernel::kProcessFlag64Bit) != 0;
        data_.startSeconds = record.startSeconds;
        data_.startMicroseconds = record.startMicroseconds;
    }
    if (kernel::UUIDBytes uuid{}; data_.pid && kernel.executableUUID(data_.pid, &uuid) == 0) {
        for (uint8_t b : uuid)
            data_.sliceUUID += textf("%02x", b);
    }
    kernel::ProcessInformation info;
    if (kernel.processInformation(data_.pid, &info) != 0) {
        crashLog(Level::Error, textf("Failed to create QOBProcInfo for pid: %d", data_.pid));
    } else {
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c". An
        // entry with no equals sign is left out.
        for (const auto &entry : info.environment)
            if (auto equals = entry.find('='); equals != std::string::npos)
                data_.environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        data_.cpuType = info.cpuType;
        // Adds the 64-bit flag to the two families that have a wide form: 7 becomes 0x1000007 and
        // 18 becomes 0x100000C's sibling 0x1000012.
        if (data_.is64Bit && (data_.cpuType == 7 || data_.cpuType == 18))
            data_.cpuType |= 0x1000000;
        data_.processName = info.name;
        data_.procTableName = info.tableName;
        data_.executablePath = info.executablePath;
    }
    if (kernel::ProcessInformation parent; kernel.processInformation(data_.ppid, &parent) == 0)
        data_.parentProcessName = parent.name;
    else
        crashLog(Level::Warning,
                 textf("Failed to create QOBProcInfo for parent process pid: %d", data_.ppid));
    if (task_ == 0) {
        crashLog(Level::Warning,
                 textf("Could not determine the task of %s[%d]", data_.processName.c_str(), data_.pid));
    } else if (auto symbolicator = Addrlore::makeSymbolicator(task_)) {
        // The images come before the loader record, and extractBinaryImageInfo() empties the
        // application-specific text before annotations are added to it. An exception from it
        // leaves gather() at once, so the backtraces, loader record and activity are then not
        // collected.
        extractLastExceptionBacktrace(*symbolicator);
        extractBinaryImageInfo(*symbolicator);
        extractBacktraceInfo(*symbolicator);
        captureLoaderInfo();
    } else {
        crashLog(Level::Warning,
                 textf("Could not create a symbolicator for %s[%d]", data_.processName.c_str(), data_.pid));
    }
    auto diagnostics = platform::preferences::copyValue("Diagnostics", kPreferencesDomain,
                                                        platform::preferences::User::named("mobile"),
                                                        platform::preferences::Host::current());
    // Only a value that is truly boolean and false switches the activity off. A missing setting or
    // one of another type leaves it on.
    bool diagnosticsOff = diagnostics && diagnostics->isBoolean() && !diagnostics->asBool().value_or(true);
    if (data_.processName != "diagnosticsd" && !diagnosticsOff) {
        data_.activity = OSActivityInfo::create(data_.pid, thread_, task_);
        if (!data_.activity)
            crashLog(Level::Error, "Failed while requesting activity/breadcrumb diagnostics");
    }
}

// Returns exactly the bytes asked for, or nothing, never a shorter piece. The pages read start at
// the page that holds the address, so the slice begins at the offset in that page: for 0x1ff8 and
// 8 bytes the offset is 4088, and at least 4096 bytes must have come back.
std::optional<std::vector<uint8_t>> CrashReport::copyMemory(uint64_t address, size_t size) const {
    std::vector<uint8_t> pages;
    if (kernel::taskInspector().readPages(task_, address, size, &pages) != 0)
        return std::nullopt;
    const uint64_t offset = address % 4096;
    if (pages.size() < offset + size)
        return std::nullopt;
    return std::vector<uint8_t>(pages.begin() + static_cast<std::ptrdiff_t>(offset),
                                pages.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// Reads up to a zero byte, an unreadable page or the limit, and returns at most size - 1
// characters. A size of 0 means 8192.
std::string CrashReport::copyString(uint64_t address, size_t size) const {
    if (size == 0)
        size = 2 * 4096;
    // A string may end before the pages it could span do: read what is mapped, page by page.
    std::string out;
    while (out.size() < size) {
        uint64_t at = address + out.size();
        // Each piece stops at a page boundary, so a failed page costs none of the text before it.
        // From 0x1ff0 with the default size the pieces are 16, 4096 and 4080 bytes.
        size_t piece = std::min<size_t>(size - out.size(), 4096 - at % 4096);
        auto bytes = copyMemory(at, piece);
        if (!bytes)
            break;
        for (uint8_t b : *bytes) {
            if (b == 0)
                return out;
            out.push_back(static_cast<char>(b));
        }
    }
    if (out.size() >= size)
        out.resize(size - 1);
    return out;
}

// Gives 0 both for a stored null and for memory that cannot be read, and the callers take 0 as
// nothing to follow. The bytes are joined from the last to the first, as little-endian: 78 56 34
// 12 becomes 0x12345678.
uint64_t CrashReport::readAddress(uint64_t address) const {
    auto bytes = copyMemory(address, data_.is64Bit ? 8 : 4);
    if (!bytes)
        return 0;
    uint64_t value = 0;
    for (size_t i = bytes->size(); i-- > 0;)
        value = value << 8 | (*bytes)[i];
    return value;
}

// Records a loader error in two cases: the loader's record cannot be located or has an unknown
// format, or the record holds a message. A record that cannot be copied, or one without a message,
// leaves the fields untouched.
void CrashReport::captureLoaderInfo() {
    kernel::LoaderInformation loader;
    if (int e = kernel::taskInspector().loaderInformation(task_, &loader)) {
        data_.fatalDyldError = true;
        data_.dyldError = textf("TASK_DYLD_INFO failed: %s", kernel::errorText(e).c_str());
        return;
    }
    if (loader.format != 0 && loader.format != 1) {
        data_.fatalDyldError = true;
        data_.dyldError = "TASK_DYLD_INFO failed with unknown type";
        return;
    }
    const bool wide = loader.format == 1;
    // The length bounds every word() call below. The furthest read ends at byte 72 of 112 in the
    // wide layout and at byte 40 of 60 in the narrow one.
    auto record = copyMemory(loader.address, wide ? 112 : 60);
    if (!record)
        return;
    auto word = [&](size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t i = width; i-- > 0;)
            value = value << 8 | (*record)[at + i];
        return value;
    };
    const size_t pointer = wide ? 8 : 4;
    if (word(0, 4) < 5)
        return;
    uint64_t message = word(wide ? 56 : 32, pointer);
    if (message == 0)
        return;
    data_.fatalDyldError = true;
    // Only the lowest bit of this word counts. When it is set, description() leaves out the
    // breadcrumbs, the backtraces and the thread state.
    data_.execFailure = (word(wide ? 64 : 36, pointer) & 1) != 0;
    std::string text = copyString(message);
    // The message must end its line, so that the version text added next starts on one of its own.
    if (text.empty() || text.back() != '\n')
        text += "\n";
    text += textf("  Dyld Version: %s\n", copyString(word(wide ? 48 : 28, pointer)).c_str());
    data_.dyldError = text;
}

} // namespace Faultscribe
