// WiFi's collecting: the dump, the capture when the dumper could not be reached, then the files.
#include <WiFi/SDQWiFiExtension.h>
#include <WiFi/WiFiLogDumpTaker.h>

#include <ExtensionsCommon/internal_install_gate.h>

#include <Sondex/log.h>
#include <Sondex/utils.h>

#include <dispatch/semaphore.h>

#include <mutex>

namespace {

constexpr const char *kWiFiFolder = "/Library/Logs/Faultledger/WiFi";
constexpr const char *kCaptureFolder = "/Library/Logs/Faultledger/com.corvane.driver.CorvaneBCMWLANCore0";
constexpr const char *kPlainLogs[] = {"/Library/Logs/wifi.log", "/Library/Logs/wifi_driver.log",
                                      "/Library/Logs/wifiFirmwareLoader.log"};

// What a reply hands the call; a reply after the call stopped waiting writes only this.
struct Reply {
    // Guards `result`, which the taker's queue writes and the waiting caller reads.
    std::mutex mutex;
    std::optional<int64_t> result;
    platform::Semaphore done;
};

// The request's result, or none when no reply came within the wait.
std::optional<int64_t> ask(const std::shared_ptr<WiFiLogDumpTaker> &taker,
                           void (WiFiLogDumpTaker::*request)(std::function<void(int64_t)>)) {
    // Shared by the caller and the completion, so a reply that comes after the wait has ended
    // still writes to a live object.
    auto reply = std::make_shared<Reply>();
    (taker.get()->*request)([reply](int64_t result) {
        {
            std::lock_guard lock(reply->mutex);
            reply->result = result;
        }
        reply->done.signal();
    });
    // On a timeout the cancel is queued, not called here, so it runs in turn with the taker's own
    // events. The captured pointer keeps the taker alive until then.
    if (!reply->done.wait(kSDQWiFiServiceWait)) {
        taker->event_queue->async([taker] { taker->cancel(); });
        return std::nullopt;
    }
    std::lock_guard lock(reply->mutex);
    return reply->result;
}

} // namespace

std::shared_ptr<SDQWiFiExtension> SDQWiFiExtension::make() {
    auto extension = std::make_shared<SDQWiFiExtension>();
    extension->setLoggingConsent(false);
    extension->setAllowUserAttachmentSelection(false);
    return extension;
}

// The same gate decides whether a collection asks for a fresh dump; with it closed, collecting
// still hands over the files already in the folder.
bool SDQWiFiExtension::isLoggingEnabled() { return SDQInternalInstallGate(); }

SDQAttachmentArray SDQWiFiExtension::attachmentsWithParams(const platform::Value &) {
    bool useDriverCapture = false;
    if (SDQInternalInstallGate()) {
        // A new taker for each request, as one serves a single request. The call blocks for up to
        // 60 s.
        auto dump = ask(WiFiLogDumpTaker::make(), &WiFiLogDumpTaker::takeFullLogDump);
        if (!dump)
            SDQLog(kSDQLogFailure, "The Wi-Fi log dumper did not answer within %d s",
                   static_cast<int64_t>(platform::toSeconds(kSDQWiFiServiceWait)));
        // No answer counts as not reached; a refusal (2) does not.
        useDriverCapture = !dump || *dump == 1;
        // The capture is asked for when the dump gave 1 or no answer; 0 and 2 skip it. Its own
        // result is not used beyond logging a missing answer, so the steps below run either way.
        // With both waits and the settling time, a collection can wait 60 + 60 + 9 = 129 s.
        if (useDriverCapture && !ask(WiFiLogDumpTaker::make(), &WiFiLogDumpTaker::takeCCLogDump))
            SDQLog(kSDQLogFailure, "The driver-capture daemon did not answer within %d s",
                   static_cast<int64_t>(platform::toSeconds(kSDQWiFiServiceWait)));
    }
    // Listed after the dump request has ended, so that files the dumper has just written are
    // included.
    auto items = filesInDir(platform::URL::fileURL(kWiFiFolder, true), std::nullopt, std::nullopt);
    if (useDriverCapture) {
        // Gives the capture's files time to be written before the folder is zipped. The wait is
        // also spent when the daemon did not answer.
        platform::Clock::sleepFor(kSDQWiFiCaptureSettle);
        // A folder that could not be copied adds no item, and the plain logs are still tried.
        if (auto zipped = SDQUtils::copyPath(platform::URL::fileURL(kCaptureFolder, true),
                                             platform::URL::fileURL("/tmp", true), true))
            if (auto item = SDQAttachmentItem::newAttachmentWithPathURL(*zipped))
                items.push_back(item);
        for (const char *path : kPlainLogs)
            if (auto item = SDQAttachmentItem::newAttachmentWithPath(path))
                items.push_back(item);
    }
    return SDQAttachmentArrayOf(items);
}
