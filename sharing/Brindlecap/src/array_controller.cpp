// The array controller's queue and diff.
#include <Brindlecap/array_controller.h>

#include <foundation/assertion_handler.h>

#include <unordered_map>
#include <unordered_set>

namespace Brindlecap {

namespace {

// Hashes by content, to agree with the equality the sets and maps below rely on: the kind seeds
// the hash, and arrays and dictionaries recurse into their entries. Values of a kind without a
// branch here share one hash, and equality alone tells them apart.
size_t hashValue(const platform::Value &v) {
    size_t h = std::hash<int>()(static_cast<int>(v.kind()));
    auto mix = [&](size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    if (const std::string *text = v.asText())
        mix(std::hash<std::string>()(*text));
    else if (v.isNumber())
        mix(std::hash<double>()(*v.asDouble()));
    else if (v.isBoolean())
        mix(std::hash<bool>()(*v.asBool()));
    else if (const auto *items = v.asArray())
        for (const auto &item : *items)
            mix(hashValue(item));
    else if (const auto *entries = v.asDictionary())
        for (const auto &[key, value] : *entries) {
            mix(std::hash<std::string>()(key));
            mix(hashValue(value));
        }
    return h;
}

struct ValueHash {
    size_t operator()(const platform::Value &v) const { return hashValue(v); }
};

} // namespace

_UIArrayController::_UIArrayController(std::weak_ptr<ArrayControllerDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(std::make_shared<platform::OperationQueue>()) {
    // One operation at a time, so setters, updates and invalidation take effect in the order they
    // were called.
    queue_->setMaxConcurrentOperationCount(1);
}

_UIArrayController::~_UIArrayController() {
    if (!invalidated_)
        platform::assertion::handleFailure("_UIArrayController deallocated without being invalidated first");
    // Queued blocks hold a bare `this`, so the members must outlive the last of them.
    waitUntilIdle();
}

void _UIArrayController::enqueue(std::function<void()> work) {
    std::shared_ptr<platform::OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    queue->addOperation(std::move(work));
}

void _UIArrayController::waitUntilIdle() {
    std::shared_ptr<platform::OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    // Waits with the lock released: the queued blocks take `mutex_` themselves and could not
    // finish otherwise.
    queue->waitUntilAllOperationsAreFinished();
}

// Queued, so an update submitted earlier still sorts by the old descriptors. The last snapshot is
// not sorted again here; the new order shows with the next update that brings objects.
void _UIArrayController::setSortDescriptors(std::vector<platform::SortDescriptor> descriptors) {
    enqueue([this, descriptors = std::move(descriptors)] {
        std::lock_guard lock(mutex_);
        sortDescriptors_ = descriptors;
    });
}

// Drains the queue first, so a setter called just before is already visible. Must not be called
// from a block on that queue, the delegate's callback included, since the wait would cover the
// very operation that is waiting.
std::vector<platform::SortDescriptor> _UIArrayController::sortDescriptors() {
    waitUntilIdle();
    std::lock_guard lock(mutex_);
    return sortDescriptors_;
}

void _UIArrayController::setPredicate(std::optional<platform::Predicate> predicate) {
    enqueue([this, predicate = std::move(predicate)] {
        std::lock_guard lock(mutex_);
        predicate_ = predicate;
    });
}

std::optional<platform::Predicate> _UIArrayController::predicate() {
    waitUntilIdle();
    std::lock_guard lock(mutex_);
    return predicate_;
}

// Updates queued earlier still reach the delegate; later ones find it expired and stop before the
// diff.
void _UIArrayController::invalidate() {
    enqueue([this] {
        std::lock_guard lock(mutex_);
        delegate_.reset();
        invalidated_ = true;
    });
}

// Written at once instead of through the queue, so it is accepted only until the first update is
// submitted; a later call is reported and leaves the old block in place.
void _UIArrayController::setObjectAttributedModified(ModifiedBlock block) {
    if (firstUpdateSent_) {
        platform::assertion::handleFailure("attribute modified block changed after first update sent");
        return;
    }
    std::lock_guard lock(mutex_);
    modified_ = std::move(block);
}

void _UIArrayController::setOperationQueue(std::shared_ptr<platform::OperationQueue> queue) {
    if (firstUpdateSent_) {
        platform::assertion::handleFailure("Operation queue changed after first update sent");
        return;
    }
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

// `objects` replaces the whole list, while `changedObjects` alone keeps the last snapshot, neither
// filtered nor sorted again, and only marks entries as changed. Passing neither is reported and
// does nothing; an empty `objects` is valid and empties the list.
void _UIArrayController::processUpdate(const std::optional<std::vector<platform::Value>> &objects,
                                       const std::optional<std::vector<platform::Value>> &changedObjects) {
    if (!objects && !changedObjects) {
        platform::assertion::handleFailure("Either updated set or changed set must be non-nil");
        return;
    }
    firstUpdateSent_ = true;
    enqueue([this, objects, changedObjects] {
        std::vector<platform::Value> snapshot;
        std::optional<platform::Predicate> predicate;
        std::vector<platform::SortDescriptor> descriptors;
        {
            std::lock_guard lock(mutex_);
            if (delegate_.expired())
                return;
            snapshot = lastSnapshot_;
            predicate = predicate_;
            descriptors = sortDescriptors_;
        }
        if (objects) {
            // An ordered set: each object once, at its first place.
            std::unordered_set<platform::Value, ValueHash> seen;
            snapshot.clear();
            // The predicate runs first, so a rejected object never enters `seen`. Given B, A, B
            // with no predicate and no descriptors, the snapshot is B, A.
            for (const auto &object : *objects)
                if ((!predicate || predicate->evaluateWithObject(object)) && seen.insert(object).second)
                    snapshot.push_back(object);
            if (!descriptors.empty())
                platform::sortWithDescriptors(snapshot, descriptors);
        }
        std::vector<platform::Value> previous;
        {
            std::lock_guard lock(mutex_);
            previous = lastSnapshot_;
        }
        auto changes = computeUpdates(previous, snapshot, changedObjects);
        {
            std::lock_guard lock(mutex_);
            lastSnapshot_ = snapshot;
        }
        // Called even when nothing differs; `changes` is then nullopt.
        callUpdateHandler(snapshot, changes);
    });
}

void _UIArrayController::callUpdateHandler(const std::vector<platform::Value> &snapshot,
                                           const std::optional<ArrayChanges> &changes) {
    std::shared_ptr<ArrayControllerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate)
        delegate->arrayControllerModelChanged(*this, snapshot, changes);
}

// Compares two lists without duplicates by value. Old A, B, C and new B, C, D give B moved from 1
// to 0, C moved from 2 to 1, D inserted at 2 and A deleted at 0. Inserted and changed paths and
// the keys of `moved` count in the new list, deleted paths and the values of `moved` in the old
// one.
std::optional<ArrayChanges>
_UIArrayController::computeUpdates(const std::vector<platform::Value> &oldSnapshot,
                                   const std::vector<platform::Value> &newSnapshot,
                                   const std::optional<std::vector<platform::Value>> &changed) {
    ModifiedBlock modified;
    {
        std::lock_guard lock(mutex_);
        modified = modified_;
    }
    std::unordered_map<platform::Value, size_t, ValueHash> oldIndex;
    for (size_t j = 0; j < oldSnapshot.size(); ++j)
        oldIndex.emplace(oldSnapshot[j], j);
    std::unordered_set<platform::Value, ValueHash> changedSet;
    if (changed)
        changedSet.insert(changed->begin(), changed->end());
    std::unordered_set<platform::Value, ValueHash> newSet(newSnapshot.begin(), newSnapshot.end());

    ArrayChanges out;
    bool arrived = false;
    for (size_t i = 0; i < newSnapshot.size(); ++i) {
        const IndexPath at{0, static_cast<int64_t>(i)};
        auto found = oldIndex.find(newSnapshot[i]);
        if (found == oldIndex.end()) {
            out.inserted.push_back(at);
            arrived = true;
        } else if (found->second == i) {
            // Only an entry that kept its index is tested for change; one that shifted is reported
            // as moved and nothing else. A given changed set, even an empty one, takes the place
            // of the modified block.
            const bool isChanged =
                changed ? changedSet.count(newSnapshot[i]) != 0
                        : (modified && modified(*this, newSnapshot[i], oldSnapshot[found->second]));
            if (isChanged)
                out.changed.push_back(at);
        } else {
            out.moved[at] = IndexPath{0, static_cast<int64_t>(found->second)};
        }
    }
    // Equal sizes with no arrival mean the same entries, as neither list repeats one, so the
    // search for deletions can be skipped.
    if (oldSnapshot.size() != newSnapshot.size() || arrived)
        for (size_t k = 0; k < oldSnapshot.size(); ++k)
            if (!newSet.count(oldSnapshot[k]))
                out.deleted.push_back(IndexPath{0, static_cast<int64_t>(k)});
    if (out.inserted.empty() && out.deleted.empty() && out.moved.empty() && out.changed.empty())
        return std::nullopt;
    return out;
}

} // namespace Brindlecap
