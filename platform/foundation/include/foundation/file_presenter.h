// File presenters and the coordinators made for them: a presenter is told, on its own queue, when
// another coordinator writes or moves the item it presents; its own coordinator's reads and writes
// never tell it. Also: security-scoped access to a URL (counted, so tests see every start stopped)
// and an item's localized name.
//
// Invariants: a presenter is held weakly (one that is gone is skipped); notices go through the
// presenter's operation queue when it has one, else the global default queue; presenters compare
// items by their standardized device path.
#pragma once

#include <dispatch/operation_queue.h>
#include <foundation/error.h>
#include <foundation/file_coordinator.h>
#include <foundation/url.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::files {

class FilePresenter {
public:
    virtual ~FilePresenter();
    virtual std::optional<URL> presentedItemURL() const = 0;
    virtual std::shared_ptr<OperationQueue> presentedItemOperationQueue() const { return nullptr; }
    virtual void presentedItemDidMoveToURL(const URL &newURL) { (void)newURL; }
    virtual void presentedItemDidChange() {}
};

class PresentingFileCoordinator {
public:
    explicit PresentingFileCoordinator(std::weak_ptr<FilePresenter> presenter = {});
    ~PresentingFileCoordinator();
    PresentingFileCoordinator(const PresentingFileCoordinator &) = delete;
    PresentingFileCoordinator &operator=(const PresentingFileCoordinator &) = delete;

    bool coordinateReading(const URL &url, unsigned options, const std::function<void(const URL &)> &accessor,
                           Error *error);
    // After the accessor, every other presenter of the item is told it changed.
    bool coordinateWriting(const URL &url, const std::function<void(const URL &)> &accessor, Error *error);
    // Every other presenter of `from` is told it moved to `to`.
    void itemAtURLDidMoveToURL(const URL &from, const URL &to);

private:
    uint64_t id_;
};

// Security-scoped access: true when access started (file URLs only); every start wants its stop.
bool startAccessingSecurityScopedResource(const URL &url);
void stopAccessingSecurityScopedResource(const URL &url);
// Starts minus stops so far in this process, and the starts alone.
int64_t securityScopedAccessBalance();
int64_t securityScopedAccessStarts();

// The item's localized name: its "user.localized-name" attribute, else its file name; none when
// the item does not exist.
std::optional<std::string> localizedNameOfItem(const URL &url);

} // namespace platform::files
