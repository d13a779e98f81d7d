// Presenters told of other coordinators' writes and moves; security-scoped access; localized names.
#include <foundation/file_presenter.h>

#include <dispatch/queue.h>
#include <foundation/files.h>

#include <atomic>
#include <map>
#include <mutex>

namespace platform::files {

namespace {

// Registry of presenters, keyed by the id of the coordinator each was given to. The pointers are
// weak, so being registered does not keep a presenter alive. An entry goes away with its
// coordinator, not with its presenter.
struct Presenters {
    std::mutex mutex;
    uint64_t next = 1;
    std::map<uint64_t, std::weak_ptr<FilePresenter>> byCoordinator;
};

Presenters &presenters() {
    // Left allocated for the life of the process, so a coordinator destroyed during exit still
    // finds a valid mutex and map.
    static auto *shared = new Presenters;
    return *shared;
}

std::atomic<int64_t> gStarts{0};
std::atomic<int64_t> gStops{0};

// Every live presenter of `url` but the one of coordinator `except`, told through its queue.
void tellOthers(uint64_t except, const URL &url, const std::function<void(FilePresenter &)> &notice) {
    // Collected under the lock and told after it is released, so a notice may itself create or
    // destroy a coordinator without waiting on this mutex.
    std::vector<std::shared_ptr<FilePresenter>> told;
    {
        Presenters &p = presenters();
        std::lock_guard lock(p.mutex);
        for (const auto &[id, weak] : p.byCoordinator) {
            auto presenter = weak.lock();
            if (id == except || !presenter)
                continue;
            // Called with the registry locked: an implementation must not create or destroy a
            // coordinator here, as the mutex is not recursive.
            auto item = presenter->presentedItemURL();
            // The whole path must be equal: a write to "/a/b" does not reach a presenter of "/a".
            if (item && item->path() == url.path())
                told.push_back(presenter);
        }
    }
    for (auto &presenter : told) {
        // Both captures are copies: the shared pointer keeps the presenter alive until the queued
        // notice has run.
        auto run = [presenter, notice] { notice(*presenter); };
        if (auto queue = presenter->presentedItemOperationQueue())
            queue->addOperation(run);
        else
            Queue::global()->async(run);
    }
}

} // namespace

FilePresenter::~FilePresenter() = default;

PresentingFileCoordinator::PresentingFileCoordinator(std::weak_ptr<FilePresenter> presenter) {
    Presenters &p = presenters();
    std::lock_guard lock(p.mutex);
    // Ids count up from 1 and are not reused. An empty presenter gets an entry too, which
    // tellOthers skips.
    id_ = p.next++;
    p.byCoordinator[id_] = std::move(presenter);
}

PresentingFileCoordinator::~PresentingFileCoordinator() {
    Presenters &p = presenters();
    std::lock_guard lock(p.mutex);
    p.byCoordinator.erase(id_);
}

bool PresentingFileCoordinator::coordinateReading(const URL &url, unsigned options,
                                                  const std::function<void(const URL &)> &accessor,
                                                  Error *error) {
    return FileCoordinator::coordinateReading(url, options, accessor, error);
}

bool PresentingFileCoordinator::coordinateWriting(const URL &url,
                                                  const std::function<void(const URL &)> &accessor,
                                                  Error *error) {
    if (!url.isFileURL()) {
        if (error)
            *error = Error::make(kGeneralErrorDomain, 4, "not a file URL: " + url.absoluteString());
        return false;
    }
    // The accessor runs to its end before anyone is told. It returns nothing, so the notice goes
    // out whether or not it changed the file.
    accessor(url);
    tellOthers(id_, url, [](FilePresenter &presenter) { presenter.presentedItemDidChange(); });
    return true;
}

void PresentingFileCoordinator::itemAtURLDidMoveToURL(const URL &from, const URL &to) {
    // Presenters are found by the old URL, which they still show at this point; `to` is copied
    // because the notice runs later.
    tellOthers(id_, from, [to](FilePresenter &presenter) { presenter.presentedItemDidMoveToURL(to); });
}

bool startAccessingSecurityScopedResource(const URL &url) {
    if (!url.isFileURL())
        return false;
    // One count for the whole process, not one per URL. Other URLs are left out here and in the
    // stop call, so pairs stay balanced.
    ++gStarts;
    return true;
}

void stopAccessingSecurityScopedResource(const URL &url) {
    if (url.isFileURL())
        ++gStops;
}

int64_t securityScopedAccessBalance() { return gStarts.load() - gStops.load(); }
int64_t securityScopedAccessStarts() { return gStarts.load(); }

std::optional<std::string> localizedNameOfItem(const URL &url) {
    if (!url.isFileURL())
        return std::nullopt;
    const std::string path = url.path();
    // The link itself is asked for, so a dangling link still has a name: its attribute read fails
    // and the last path component is answered.
    if (!attributesOfLink(path).ok())
        return std::nullopt;
    if (auto name = extendedAttribute(path, "localized-name"); name.ok() && !name->empty())
        return std::string(name->begin(), name->end());
    return url.lastPathComponent();
}

} // namespace platform::files
