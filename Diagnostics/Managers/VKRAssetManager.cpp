/*
 * Hands out local file URLs for named assets, downloading an asset from the server's assets path
 * when its file is not on disk yet, and removes stored files by name, by device or all together. A
 * request goes from the name check to the disk, then to the folders, the server base and up to two
 * download attempts. Each attempt's outcome comes back through the delegate of a session made for
 * that call. Downloads and removals hold one mutex, so a removal never runs during a download.
 */
#include "VKRAssetManager.h"

#include "VKRAssetDownload.h"
#include "VKRConnectionErrors.h"
#include "VKRConnectionManager.h"
#include "VKRLogging.h"

#include <foundation/files.h>

#include <cerrno>

namespace Diagnostics {
namespace {

constexpr int kAttempts = 2;
constexpr platform::Duration kPauseAfterFailure = std::chrono::seconds(3);
constexpr platform::Duration kRequestTimeout = std::chrono::seconds(10);

// Names become parts of a path that is read, written and removed, so a separator or a dot name
// would lead outside the asset folder. Thus "a.png" and "..x" pass, while ".." and "a/b" do not.
bool isPathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Does no check of its own, so callers test deviceID first. "D1" gives
// "/tmp/diagnostics/assets/D1" and an empty identifier gives the asset folder itself.
std::string deviceFolder(const std::string &deviceID) {
    return deviceID.empty() ? std::string(kVKRAssetFolder) : std::string(kVKRAssetFolder) + "/" + deviceID;
}

platform::Error invalidName() {
    return platform::Error::make(VKRAssetErrorDomain, kVKRAssetInvalidNameError, "Invalid asset name");
}

// Stores the error when the caller gave a place for it, and returns false so that a failing path
// can end in one return statement.
bool fail(std::optional<platform::Error> *out, platform::Error error) {
    if (out)
        *out = std::move(error);
    return false;
}

// Removes a folder or file; one that is not there is gone already.
bool removeIfPresent(const std::string &path, std::optional<platform::Error> *error) {
    auto removed = platform::files::removeItem(path);
    if (removed.ok() || removed.error().is(platform::kPOSIXErrorDomain, ENOENT))
        return true;
    return fail(error, removed.error());
}

platform::Status createAssetFolders(const std::string &deviceID) {
    for (const char *folder : {"/tmp/diagnostics", kVKRAssetFolder})
        if (auto made = platform::files::createPrivateFolder(folder); !made.ok())
            return made;
    if (!deviceID.empty())
        return platform::files::createPrivateFolder(deviceFolder(deviceID));
    return {};
}

platform::net::URLSessionRef downloadSession(std::shared_ptr<VKRAssetDownloadDelegate> delegate) {
    auto configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.HTTPShouldSetCookies = false;
    configuration.cookieStorage = nullptr;
    configuration.timeoutIntervalForRequest = kRequestTimeout;
    configuration.maximumDownloadLength = kVKRMaximumAssetLength;
    // The identifier is read once per session, so both attempts of a call send the same one.
    if (auto session = VKRConnectionManager::sharedInstance().sessionIdStr())
        configuration.HTTPAdditionalHeaders.emplace_back(VKRDiagnosticSessionIDKey, *session);
    return platform::net::URLSession::sessionWithConfiguration(std::move(configuration), std::move(delegate));
}

} // namespace

VKRAssetManager &VKRAssetManager::sharedInstance() {
    static auto *shared = new VKRAssetManager();
    return *shared;
}

std::optional<std::string> VKRAssetManager::assetPath(const std::string &name, const std::string &deviceID) {
    if (!isPathComponent(name) || (!deviceID.empty() && !isPathComponent(deviceID)))
        return std::nullopt;
    return deviceFolder(deviceID) + "/" + name;
}

std::optional<platform::URL> VKRAssetManager::fileURLForAssetName(const std::string &name,
                                                                  const std::string &deviceID,
                                                                  std::optional<platform::Error> *error) {
    // Held through the waits and pauses below, so other calls block for that long. The mutex is
    // not recursive, so no method that takes it may be called from here.
    std::lock_guard serialised(callMutex_);
    if (error)
        error->reset();
    const auto destination = assetPath(name, deviceID);
    if (!destination)
        return fail(error, invalidName()), std::nullopt;
    // This test comes before any folder or server work, so a stored asset is returned even when no
    // server base can be formed.
    if (platform::files::exists(*destination)) {
        VKRLogf(kVKRLogInfo, "[ASSET] Retrieving %@ from disk", name);
        return platform::URL::fileURL(*destination);
    }
    if (auto made = createAssetFolders(deviceID); !made.ok())
        return fail(error, made.error()), std::nullopt;
    auto base = VKRConnectionManager::sharedInstance().getServerBaseURL();
    if (!base.ok())
        return fail(error, base.error()), std::nullopt;
    const platform::URL url = base->appendingPathComponent("assets").appendingPathComponent(name);

    auto delegate = std::make_shared<VKRAssetDownloadDelegate>();
    auto session = downloadSession(delegate);
    std::optional<platform::Error> lastError;
    bool success = false;
    for (int attempt = 0; attempt < kAttempts && !success; ++attempt) {
        auto current = std::make_shared<VKRAssetAttempt>();
        current->destination = *destination;
        VKRLogf(kVKRLogInfo, "[ASSET] Attempting to download %@", name);
        platform::net::URLRequest request(url);
        request.setHTTPShouldHandleCookies(false);
        auto task = session->downloadTaskWithRequest(std::move(request));
        // Registered before resume, because an event could otherwise arrive for a task the
        // delegate does not know, and the wait below would have nobody to end it.
        delegate->add(task->taskIdentifier(), current);
        task->resume();
        current->done.wait();
        {
            std::lock_guard lock(current->mutex);
            success = current->success;
            // An attempt that fails without an error leaves the one from the attempt before it in
            // place.
            if (current->error)
                lastError = current->error;
        }
        if (!success) {
            (void)platform::files::removeItem(*destination);
            platform::Clock::sleepFor(kPauseAfterFailure);
            VKRLogf(kVKRLogError, "[ERROR RETRY] Asset manager is reattempting download");
        }
    }
    session->invalidateAndCancel();
    if (success) {
        VKRLogf(kVKRLogInfo, "[ASSET] Download complete for asset %@", name);
        return platform::URL::fileURL(*destination);
    }
    if (lastError && error)
        *error = lastError;
    (void)platform::files::removeItem(*destination);
    return std::nullopt;
}

bool VKRAssetManager::deleteAllFilesWithError(std::optional<platform::Error> *error) {
    std::lock_guard serialised(callMutex_);
    return removeIfPresent(kVKRAssetFolder, error);
}

bool VKRAssetManager::deleteFilesForDeviceID(const std::string &deviceID,
                                             std::optional<platform::Error> *error) {
    std::lock_guard serialised(callMutex_);
    if (!deviceID.empty() && !isPathComponent(deviceID))
        return fail(error, invalidName());
    // An empty deviceID selects the whole asset folder, with the folders of all devices in it.
    return removeIfPresent(deviceFolder(deviceID), error);
}

bool VKRAssetManager::deleteFile(const std::string &name, const std::string &deviceID,
                                 std::optional<platform::Error> *error) {
    std::lock_guard serialised(callMutex_);
    const auto path = assetPath(name, deviceID);
    if (!path)
        return fail(error, invalidName());
    return removeIfPresent(*path, error);
}

} // namespace Diagnostics
