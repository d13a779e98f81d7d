// CrashReport: the crash report text of a crashed process: header, exception, annotations, a
// filtered system-log excerpt, every thread's backtrace, the crashed thread's registers and the
// binary images. The data comes in a CrashData (gathered from the process, or made by a test).
//
// Invariants: every missing value prints a placeholder ("???", "Unknown", "not available"); the
// report is always produced. The image list is completed and sorted on first use.
#pragma once

#include <Faultscribe/error_report.h>

#include <kernel/task_inspector.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Addrlore {
class Symbolicator;
struct SymbolOwner;
} // namespace Addrlore

namespace Faultscribe {

class OSActivityInfo;

using UUIDBytes = std::array<uint8_t, 16>;

struct Frame {
    uint64_t address = 0;
    std::optional<std::string> symbol;
    std::optional<uint64_t> symbolStart;
    std::optional<std::string> sourceFile;
    std::optional<uint32_t> sourceLine;
};

struct BinaryImage {
    std::string identifier, executablePath, architecture, displayName;
    std::optional<UUIDBytes> uuid;
    std::optional<uint64_t> start;
    uint64_t size = 0;
};

inline constexpr size_t kMaximumThreadStateWords = 144;

struct CrashData {
    pid_t pid = 0, ppid = 0;
    uid_t uid = 0;
    std::string processName, executablePath, parentProcessName;
    int32_t cpuType = 0;
    bool is64Bit = true;
    int64_t startSeconds = 0, startMicroseconds = 0;
    platform::Date date;
    int32_t exceptionType = 0;
    std::vector<int64_t> exceptionCodes;
    int32_t signal = 0;
    uint32_t dirtyFlags = 0;
    // The kernel's code-signing status word of the process; none when it could not be read.
    std::optional<uint32_t> codeSigningStatus;
    int32_t crashedThread = -1, highlightedThread = -1;
    int32_t threadStateFlavor = 0;
    std::vector<uint32_t> threadState; // at most kMaximumThreadStateWords
    std::vector<std::vector<Frame>> backtraces;
    std::vector<std::string> threadNames;
    std::vector<BinaryImage> binaryImages;
    std::map<std::string, std::string> displayNameHints; // executable path → display name
    std::string applicationSpecificInfo, dyldError, lastExceptionBacktrace;
    bool fatalDyldError = false, execFailure = false;
    std::string bundleID, bundleVersion, shortVersion;
    std::optional<UUIDBytes> vendorID;
    bool isBeta = false;
    // Gathered with the rest but not printed.
    std::string procTableName, sliceUUID, cohortID;
    std::optional<int64_t> varnockID;
    bool isFirstParty = false;
    std::map<std::string, std::string> environment;
    // Breadcrumbs and traces; none when they could not be gathered.
    std::shared_ptr<OSActivityInfo> activity;
};

// What the kernel delivered with a crash: the task (or kNoTask), the exception, the crashed thread
// (or kNoThread) and its registers.
struct CrashRequest {
    kernel::task_t task = kernel::kNoTask;
    int32_t exceptionType = 0;
    std::vector<int64_t> codes;
    kernel::thread_t thread = kernel::kNoThread;
    int32_t threadStateFlavor = 0;
    std::vector<uint32_t> threadState;
};

class CrashReport : public CorvaneErrorReport {
public:
    explicit CrashReport(CrashData data);
    // Gathers everything from the crashed process (the process is let go again before this
    // returns, also when a platform exception of the walk is raised again to the caller).
    explicit CrashReport(const CrashRequest &request);

    // Bundle, store and beta information of the executable path, from the application registry.
    void loadBundleInfo();
    // The "SymbolicateCrashes" preference, read once per process.
    static bool symbolicateCrashes();

    std::string description() override;
    uid_t uid() const override { return data_.uid; }

    std::string exceptionTypeDescription() const;
    std::string signalName() const;
    std::string cpuTypeDescription() const;
    std::string exceptionCodesDescription(bool withPrefix) const;
    std::string threadStateDescription() const;
    std::string backtraceDescription();
    std::string binaryImagesDescription();
    std::string systemVersionText() const;

    const std::vector<BinaryImage> &binaryImages();
    const BinaryImage *binaryImageForAddress(uint64_t address);
    std::string processIdentifier() const;
    std::string processVersion() const;
    uint32_t excResourceType() const;
    const CrashData &data() const { return data_; }
    void setApplicationSpecificInformation(const char *text);

private:
    void gather(const CrashRequest &request);
    void extractLastExceptionBacktrace(Addrlore::Symbolicator &symbolicator);
    void extractBinaryImageInfo(Addrlore::Symbolicator &symbolicator);
    void extractAnnotations(Addrlore::Symbolicator &symbolicator, const Addrlore::SymbolOwner &owner);
    void extractAnnotationFile(const std::string &path);
    void extractBacktraceInfo(Addrlore::Symbolicator &symbolicator);
    void captureLoaderInfo();
    std::optional<std::vector<uint8_t>> copyMemory(uint64_t address, size_t size) const;
    std::string copyString(uint64_t address, size_t size = 0) const;
    uint64_t readAddress(uint64_t address) const;

    CrashData data_;
    bool imagesComplete_ = false;
    kernel::task_t task_ = 0;
    kernel::thread_t thread_ = kernel::kNoThread;
    bool uidKnown_ = false; // the process record was read, so `uid` is the process's
};

// A last-exception text "(0x... 0x...)" with each return address made its call's (minus 4, bit 0
// cleared); "" when the text is not in round brackets.
std::string rebuildLastExceptionBacktrace(const std::string &text);

// "0x" and the value in lower-case hexadecimal ("0x0" for 0), as the report's "%p".
std::string pointerText(uint64_t value);

} // namespace Faultscribe
