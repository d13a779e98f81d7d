// The purge service (see purge_service.h).
#include <SweeporaSystemFiles/purge_service.h>

#include <SweeporaSystemFiles/file_system_names.h>
#include <SweeporaSystemFiles/folder_removal.h>
#include <SweeporaSystemFiles/service_log.h>

#include <Sweepora/Sweepora.h>

#include <foundation/value.h>

#include <algorithm>

namespace SweeporaSystemFiles {

using namespace platform;
using log::Level;

namespace {

// The files list as the log shows it: escaped paths to sizes.
Value describedList(const FilesList &files) {
    Value::Dictionary out;
    for (const auto &[relative, bytes] : files)
        out.emplace(displayName(relative), Value::unsignedInteger(bytes));
    return Value(std::move(out));
}

} // namespace

PurgeService::PurgeService() : queue_(Queue::serial(kServiceQueueLabel)) {}

// Measures without removing anything. An urgency other than kPurgeUrgency is answered with 0 and
// no folder is read.
int64_t PurgeService::purgeable(int32_t urgency) {
    ServiceLog &log = ServiceLog::shared();
    // The count of cancels at the start marks this request, so a later cancel stops it while an
    // earlier one has no effect on it.
    const uint64_t generation = cancels_.load();
    log.log(Level::Notice, "SweeporaPurgeableBlock", "SweeporaPurgeableBlock, urgency: %d", urgency);
    int64_t answer = 0;
    if (urgency == kPurgeUrgency)
        answer = static_cast<int64_t>(clearFolders(false, 0, generation).possible);
    log.log(Level::Notice, "SweeporaPurgeableBlock", "purgeable returning %lld",
            static_cast<long long>(answer));
    return answer;
}

int64_t PurgeService::purge(int64_t amount, int32_t urgency) {
    ServiceLog &log = ServiceLog::shared();
    log.log(Level::Notice, "SweeporaPurgeBlock", "SweeporaPurgeBlock, urgency: %d, amount: %lld", urgency,
            static_cast<long long>(amount));
    const uint64_t generation = cancels_.load();
    int64_t answer = 0;
    // A negative amount becomes 0 instead of a huge unsigned number; the folders are then measured
    // but nothing is removed.
    if (urgency == kPurgeUrgency)
        answer = static_cast<int64_t>(
            clearFolders(true, static_cast<uint64_t>(std::max<int64_t>(amount, 0)), generation).deleted);
    log.log(Level::Notice, "SweeporaPurgeBlock", "purge returning %lld", static_cast<long long>(answer));
    return answer;
}

void PurgeService::cancel() {
    // Waited for, so that a stop's answer means the flag is up for every request running now.
    queue_->sync([this] { cancels_.fetch_add(1); });
}

// Goes through the folders in order, measuring each one just before removing from it. A cancel is
// noticed between these steps, not in the middle of a removal, and the totals reached so far are
// returned.
PurgeService::Totals PurgeService::clearFolders(bool purging, uint64_t amount, uint64_t generation) {
    ServiceLog &log = ServiceLog::shared();
    constexpr const char *kRoutine = "sweepora_clear_folders";
    log.write(Level::Error, kRoutine, "ENTRY");
    Totals t;
    for (const char *folder : kLogFolders) {
        if (cancelled(generation))
            break;
        FilesList files;
        uint64_t size = measureFolder(std::string_view(folder), &files);
        if (log.enabled(Level::Error))
            log.write(Level::Error, kRoutine,
                      format("%@ has %llu bytes. Files: %@", folder, static_cast<unsigned long long>(size),
                             describedList(files)));
        t.possible += size;
        // The next folder is still measured when nothing is to be removed from this one, which is
        // how a query adds up all of them. This test also keeps the subtraction below from going
        // under zero.
        if (!purging || t.deleted >= amount || size == 0 || cancelled(generation))
            continue;
        const uint64_t missing = amount - t.deleted;
        uint64_t freed = 0;
        // A folder larger than what is missing is emptied only in part, by its list; otherwise all
        // of it goes. With 100 wanted, a first folder of 60 is emptied, and from a second of 500
        // files are taken until at least 40 more bytes are gone.
        if (size > missing) {
            RemovalContext context{&files, missing, 0};
            freed = removeFolderContents(folder, &context);
        } else {
            freed = removeFolderContents(folder, nullptr);
        }
        // Adds what was really freed, not what was measured, so a later folder makes up for files
        // that could not be removed.
        t.deleted += freed;
        if (t.deleted >= amount)
            break;
    }
    log.log(Level::Error, kRoutine, "Exit, possible: %llu, deleted: %llu",
            static_cast<unsigned long long>(t.possible), static_cast<unsigned long long>(t.deleted));
    return t;
}

// The callbacks refer to the service without owning it, so it must outlive the registration. A
// result other than 0 is an error number, which main() logs before it exits.
int registerWithSweepora(PurgeService &service) {
    return SweeporaRegisterCallbacks(
        kServiceName, [&service](int32_t urgency) { return service.purgeable(urgency); },
        [&service](int64_t amount, int32_t urgency) { return service.purge(amount, urgency); },
        [&service] { service.cancel(); }, 0);
}

} // namespace SweeporaSystemFiles
