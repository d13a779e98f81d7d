// Frostframe's selection by age, and its report writer resolved once per process.
#include <Frostframe/SDQFrostframeExtension.h>

#include <ExtensionsCommon/crash_logs.h>
#include <FaultledgerSupport/support_library.h>

#include <Sondex/log.h>
#include <Sondex/log_mover.h>

#include <foundation/clock.h>

#include <dlfcn.h>
#include <mutex>
#include <set>

namespace {

// Takes "stacks-recent.ips" but not "Maps-hang.ips"; the trailing ".*" lets a name go on after the
// extension, as in "stacks-a.ips.gz".
constexpr const char *kReportPattern = "stacks.*\\.(plist|log|ips).*";

// The library stays open for the process once opened; the writer is looked up once in it.
WriteFrostframeReportFunction reportWriter() {
    static std::mutex mutex;
    static void *library = nullptr;
    static bool lookedUp = false;
    static WriteFrostframeReportFunction writer = nullptr;
    // Guards the three statics below the mutex, so two callers cannot open the library or look up
    // the writer at the same time.
    std::lock_guard lock(mutex);
    if (!library) {
        std::string why;
        library = FLSOpenSupportLibrary(kFaultledgerSupportPath, &why);
        // The pointer stays null here, so the next call tries to load the library again.
        if (!library) {
            SDQLog(kSDQLogDetail, "Unable to load FaultledgerSupport framework.\n");
            return nullptr;
        }
    }
    if (!lookedUp) {
        // Set before the lookup, whatever it finds: a missing symbol is logged once, and later
        // calls return the null writer without another search.
        lookedUp = true;
        writer =
            reinterpret_cast<WriteFrostframeReportFunction>(::dlsym(library, kWriteFrostframeReportSymbol));
        if (!writer)
            SDQLog(kSDQLogDetail, "Unable to find %@ in the FaultledgerSupport framework.\n",
                   std::string(kWriteFrostframeReportSymbol));
    }
    return writer;
}

} // namespace

std::shared_ptr<SDQFrostframeExtension> SDQFrostframeExtension::make() {
    auto extension = std::make_shared<SDQFrostframeExtension>();
    extension->setLoggingConsent(false);
    extension->setAllowUserAttachmentSelection(true);
    extension->setCanGenerateNewAttachment(true);
    return extension;
}

std::vector<SDQAttachmentItemRef> SDQFrostframeExtension::listReports() {
    // Moving comes first, so that a report just written can be in the user folder by the time it
    // is listed.
    SDQLogMover::moveSystemLogsWithExtensions(std::nullopt);
    return filesInDir(platform::URL::fileURL(kSDQUserCrashLogFolder, true), std::string(kReportPattern),
                      std::nullopt);
}

SDQAttachmentArray SDQFrostframeExtension::attachmentList() { return SDQAttachmentArrayOf(listReports()); }

SDQAttachmentItemRef SDQFrostframeExtension::takeFrostframe() {
    WriteFrostframeReportFunction writer = reportWriter();
    if (!writer) {
        SDQLog(kSDQLogDetail, "SDQWriteFrostframeReport is NULL\n");
        return nullptr;
    }
    // The writer's outcome is not looked at; the report is found by listing again and taking the
    // newest, so when nothing was written an older one comes back.
    writer("Pellory Compose taking frostframe", 0xFEED3333, 0);
    auto reports = listReports();
    SDQAttachmentItemRef newest;
    for (const auto &item : reports) {
        // Undated reports never win; on equal dates the earlier one stays.
        if (!newest || (item->modificationDate &&
                        (!newest->modificationDate || *item->modificationDate > *newest->modificationDate)))
            newest = item;
    }
    if (newest)
        SDQLog(kSDQLogDetail, "frostframe to return: %@", newest->devicePath());
    return newest;
}

SDQAttachmentArray SDQFrostframeExtension::attachmentsWithParams(const platform::Value &) {
    SDQPlainLog("TAKING THE FROSTFRAMES");
    SDQLogMover::moveSystemLogsWithExtensions(std::nullopt);
    auto reports = listReports();
    // The constant is negative, so adding it goes back 1800 seconds: a report 29 minutes old
    // stays, one 31 minutes old goes. An undated report stays too.
    const platform::Date cutoff{platform::Clock::now().secondsSinceReferenceDate + SDQFrostframeMinutesBack};
    std::erase_if(reports, [&](const auto &item) {
        return item->modificationDate && *item->modificationDate < cutoff;
    });
    if (reports.empty()) {
        std::set<std::string> taken;
        // Two takes can yield the same file, for example when both reports get one name within a
        // second; the set of paths lets it in once. Null takes are skipped, so without a writer
        // the answer is empty.
        for (int i = 0; i < SDQNumberOfFrostframesToTake; ++i)
            if (auto item = takeFrostframe(); item && taken.insert(item->devicePath()).second)
                reports.push_back(item);
    }
    return SDQAttachmentArrayOf(reports);
}
