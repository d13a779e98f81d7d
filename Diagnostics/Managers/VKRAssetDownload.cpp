/*
 * Turns the callbacks of a download session into a result that a waiting caller can pick up. Each
 * task number is mapped to an attempt, which carries the destination, the outcome and a semaphore.
 * When a file arrives it is moved and its MD5 checked, the outcome is written and the semaphore
 * signalled; a transport failure is reported by the completion callback instead. An attempt has to
 * be added before its task's callbacks run, since a callback for an unknown task returns without
 * signalling anybody.
 */
#include "VKRAssetDownload.h"

#include "VKRAssetManager.h"
#include "VKRConnectionManager.h"
#include "VKRLogging.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/text.h>

namespace Diagnostics {
namespace {

// Moves the downloaded file into place and checks it against the server's digest.
std::optional<platform::Error> keep(const platform::net::URLSessionTask &task, const platform::URL &location,
                                    const std::string &destination) {
    auto from = platform::device::devicePath(location.filePath().value_or(""));
    if (!from.ok())
        return from.error();
    // The move comes first because the digest is computed from the destination. After a digest
    // error the file is therefore already in place there.
    if (auto moved = platform::files::moveItem(*from, destination); !moved.ok())
        return moved.error();
    const auto response = task.response();
    const auto header = response ? response->valueForHTTPHeaderField("RQT-file-MD5") : std::nullopt;
    // A missing response and a response without the header end the same way: a file that cannot be
    // checked is not accepted.
    if (!header) {
        VKRLogf(kVKRLogError, "[ERROR] Asset download MD5 key not found");
        return platform::Error(VKRAssetErrorDomain, kVKRAssetDigestMissingError);
    }
    const std::string server = platform::lowercased(*header);
    // A digest that could not be computed becomes an empty string, which differs from a filled
    // header and so is reported as a mismatch.
    const std::string downloaded = VKRConnectionManager::getFileMD5(destination).value_or("");
    if (downloaded != server) {
        VKRLogf(kVKRLogError, "[ERROR] Asset download MD5 failed for file: %@",
                platform::URL::fileURL(destination).lastPathComponent());
        platform::Error error(
            VKRAssetErrorDomain, kVKRAssetDigestMismatchError,
            {{"server_MD5", platform::Value(server)}, {"downloaded_MD5", platform::Value(downloaded)}});
        error.setInfo(platform::kLocalizedDescriptionKey, "Asset Manager MD5 comparison failed");
        return error;
    }
    return std::nullopt;
}

} // namespace

void VKRAssetDownloadDelegate::add(uint64_t task, std::shared_ptr<VKRAssetAttempt> attempt) {
    std::lock_guard lock(mutex_);
    attempts_[task] = std::move(attempt);
}

// Returns a shared pointer taken under the lock, so the attempt stays valid for the caller even
// after its entry is erased.
std::shared_ptr<VKRAssetAttempt> VKRAssetDownloadDelegate::attempt(uint64_t task, bool remove) {
    std::lock_guard lock(mutex_);
    auto it = attempts_.find(task);
    if (it == attempts_.end())
        return nullptr;
    auto found = it->second;
    if (remove)
        attempts_.erase(it);
    return found;
}

void VKRAssetDownloadDelegate::didFinishDownloadingToURL(platform::net::URLSession &,
                                                         platform::net::URLSessionTask &task,
                                                         const platform::URL &location) {
    // The entry is left in the map because the completion callback still follows and removes it.
    auto current = attempt(task.taskIdentifier(), false);
    if (!current)
        return;
    // Moving and hashing the file happen before the attempt's mutex is taken, so a reader is not
    // held up by file work.
    auto error = keep(task, location, current->destination);
    {
        std::lock_guard lock(current->mutex);
        current->success = !error;
        if (error)
            current->error = error;
    }
    // Signalled only after the outcome is written, so whoever wakes finds it complete.
    current->done.signal();
}

void VKRAssetDownloadDelegate::didCompleteWithError(platform::net::URLSession &,
                                                    platform::net::URLSessionTask &task,
                                                    const std::optional<platform::Error> &error) {
    // Removes the entry on success as well as on failure; otherwise the map would grow with each
    // download.
    auto current = attempt(task.taskIdentifier(), true);
    if (!current || !error)
        return; // finishing the download signalled already
    VKRLogf(kVKRLogError, "[ERROR] Asset download failed: %@", error->localizedDescription());
    {
        std::lock_guard lock(current->mutex);
        current->error = error;
        current->success = false;
    }
    current->done.signal();
}

} // namespace Diagnostics
