/*
 * Turns an asynchronous log collection into a blocking call that returns one attachment or none.
 * The switch is read first; while it is off, the framework is not called. The completion stores a
 * path in a shared slot and signals it, and the call waits on that signal for a limited time.
 */
#include <ExtensionsCommon/log_collection_extension.h>

#include <Sondex/log.h>
#include <Tracehold/collect.h>

#include <dispatch/semaphore.h>

#include <mutex>

namespace {

// Held by shared_ptr from both the call and the completion, so it outlives whichever ends first.
struct Slot {
    std::mutex mutex;
    std::optional<std::string> path;
    platform::Semaphore done;
};

} // namespace

SDQLogCollectionExtension::SDQLogCollectionExtension(const SDQLogCollectionValues &values)
    : values_(values), domain_(kSDQLoggingPreferenceDomain) {
    setLoggingConsent(false);
    setAllowUserAttachmentSelection(false);
    setCanGenerateNewAttachment(false);
}

bool SDQLogCollectionExtension::isLoggingEnabled() { return domain_.isOn(values_.switchKey); }
void SDQLogCollectionExtension::enableLogging() { domain_.set(values_.switchKey, platform::Value(true)); }
void SDQLogCollectionExtension::disableLogging() { domain_.set(values_.switchKey, platform::Value(false)); }

SDQAttachmentArray SDQLogCollectionExtension::attachmentsWithParams(const platform::Value &) {
    if (!isLoggingEnabled())
        return {};
    platform::Value options =
        platform::Value::dictionary({{"collectionFlags", platform::Value(values_.collectionFlags)},
                                     {"title", platform::Value(values_.title)},
                                     {"displayFlags", platform::Value(int64_t(0))}});
    auto slot = std::make_shared<Slot>();
    bool started = THLCollectLogsWithCompletionHandler(
        values_.collectionName, options,
        [slot](bool success, const platform::Value &result, const std::optional<platform::Error> &) {
            // A path is kept only from a success whose result holds it as text; otherwise the slot
            // stays empty.
            if (success)
                if (const std::string *path = result[THLLogPathKey].asText()) {
                    std::lock_guard lock(slot->mutex);
                    slot->path = *path;
                }
            // Signalled on failure too, or the call would sit out the whole 120 s for a result
            // already known.
            slot->done.signal();
        },
        platform::Queue::global());
    if (!started) {
        SDQLog(kSDQLogFailure, "%@", std::string(values_.failureMessage));
        return {};
    }
    if (!slot->done.wait(kSDQLogCollectionWait)) {
        SDQLog(kSDQLogFailure, "%@", std::string(values_.timeoutMessage));
        return {};
    }
    std::lock_guard lock(slot->mutex);
    // The collection ended in time but failed or named no file: no attachment, and no message
    // logged here.
    if (!slot->path)
        return {};
    return SDQAttachmentArrayOf({SDQAttachmentItem::newAttachmentWithPath(*slot->path)});
}
