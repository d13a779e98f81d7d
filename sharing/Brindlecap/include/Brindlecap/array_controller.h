// _UIArrayController: a filtered, sorted snapshot of a list of objects, and what changed between one
// update and the next (positions arrived, departed, moved, changed), told to its delegate on its
// own serial queue.
//
// Invariants:
// - Changes of the sort descriptors and the predicate, updates and invalidation run in the order
//   they were asked for, on the queue; reading the descriptors or the predicate waits its turn there.
// - Departed items are listed by their old positions under "deleted", arrived ones by their new
//   positions under "inserted"; every index path is in section 0.
// - The diff is linear: the old snapshot's positions are found through a hash index.
// - Programming errors (see the descriptions below) go to the platform's assertion handler.
#pragma once

#include <dispatch/operation_queue.h>
#include <foundation/predicate.h>
#include <foundation/sort_descriptor.h>
#include <foundation/value.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Brindlecap {

inline constexpr const char *_UIArrayControllerInsertedIndexPaths = "inserted";
inline constexpr const char *_UIArrayControllerDeletedIndexPaths = "deleted";
inline constexpr const char *_UIArrayControllerMovedIndexPaths = "moved";
inline constexpr const char *_UIArrayControllerModifiedAttributesIndexPathsKey = "changed";

struct IndexPath {
    int64_t section = 0;
    int64_t item = 0;
    auto operator<=>(const IndexPath &) const = default;
};

struct ArrayChanges {
    std::vector<IndexPath> inserted;
    std::vector<IndexPath> deleted;
    std::map<IndexPath, IndexPath> moved; // new position -> old position
    std::vector<IndexPath> changed;
    bool operator==(const ArrayChanges &) const = default;
};

class _UIArrayController;

class ArrayControllerDelegate {
public:
    virtual ~ArrayControllerDelegate() = default;
    virtual void arrayControllerModelChanged(_UIArrayController &controller,
                                             const std::vector<platform::Value> &snapshot,
                                             const std::optional<ArrayChanges> &differences) = 0;
};

class _UIArrayController {
public:
    using ModifiedBlock = std::function<bool(_UIArrayController &, const platform::Value &newObject,
                                             const platform::Value &oldObject)>;

    explicit _UIArrayController(std::weak_ptr<ArrayControllerDelegate> delegate);
    // Reports "_UIArrayController deallocated without being invalidated first" when not invalidated.
    ~_UIArrayController();

    void setSortDescriptors(std::vector<platform::SortDescriptor> descriptors);
    std::vector<platform::SortDescriptor> sortDescriptors();
    void setPredicate(std::optional<platform::Predicate> predicate);
    std::optional<platform::Predicate> predicate();
    void invalidate();

    // Only before the first update (else reported, and ignored).
    void setObjectAttributedModified(ModifiedBlock block);
    void setOperationQueue(std::shared_ptr<platform::OperationQueue> queue);

    // At least one must be given (else reported, and ignored).
    void processUpdate(const std::optional<std::vector<platform::Value>> &objects,
                       const std::optional<std::vector<platform::Value>> &changedObjects);
    void callUpdateHandler(const std::vector<platform::Value> &snapshot,
                           const std::optional<ArrayChanges> &changes);
    std::optional<ArrayChanges> computeUpdates(const std::vector<platform::Value> &oldSnapshot,
                                               const std::vector<platform::Value> &newSnapshot,
                                               const std::optional<std::vector<platform::Value>> &changed);

    // Waits until everything asked so far has run (tests).
    void waitUntilIdle();

private:
    void enqueue(std::function<void()> work);

    std::mutex mutex_;
    std::weak_ptr<ArrayControllerDelegate> delegate_;
    std::shared_ptr<platform::OperationQueue> queue_;
    std::vector<platform::SortDescriptor> sortDescriptors_;
    std::optional<platform::Predicate> predicate_;
    ModifiedBlock modified_;
    std::vector<platform::Value> lastSnapshot_;
    std::atomic<bool> firstUpdateSent_{false};
    std::atomic<bool> invalidated_{false};
};

} // namespace Brindlecap
