// The metadata query: a walk of its scopes at each start, judged by its predicate.
#include <search/metadata_query.h>

#include "walk.h"

#include <Driftvault/constants.h>
#include <Driftvault/container.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <algorithm>
#include <set>

namespace search {

namespace {

// Counts accepted starts: a start refused by the scenario or for want of a predicate returns
// before the increment.
std::atomic<int> gStarts{0};

// A missing, unreadable or malformed scenario becomes an empty dictionary, so each caller falls
// back to its normal behaviour.
platform::Value readScenario() {
    auto bytes = platform::files::readFile(kMetadataScenarioPath);
    if (!bytes.ok())
        return platform::Value::dictionary();
    auto value = platform::plist::readValue(*bytes);
    return value.ok() && value->isDictionary() ? *value : platform::Value::dictionary();
}

platform::Value tagNames(const detail::WalkedFile &file) {
    platform::Value::Array tags;
    auto text = detail::walkedAttribute(file, "tags");
    // A file without tags answers an empty array rather than no value, which item() relies on when
    // it dereferences the answer.
    if (!text || text->empty())
        return platform::Value(tags);
    if (auto list = platform::plist::readValue(platform::Data(text->begin(), text->end()));
        list.ok() && list->isArray()) {
        for (const auto &tag : *list->asArray())
            if (tag.isText())
                tags.push_back(tag);
        return platform::Value(tags);
    }
    // Blank lines are skipped. For "red\n\nblue" the starts are 0, 4 and 5: "red" is added, the
    // empty line is not, "blue" is, and start 10 passes the size of 9 and ends the loop.
    for (size_t start = 0; start <= text->size();) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        if (end > start)
            tags.emplace_back(text->substr(start, end - start));
        start = end + 1;
    }
    return platform::Value(tags);
}

// One file's attributes, read as they are first asked for.
class LazyItem {
public:
    // File and container are held by reference, so the item must not outlive the walk callback
    // that creates it.
    LazyItem(const detail::WalkedFile &file, const std::string &container)
        : file_(file), container_(container) {}

    std::optional<platform::Value> operator()(std::string_view key) {
        if (key == kMDItemFSName)
            return platform::Value(file_.name);
        if (key == kMDItemPath)
            return platform::Value(file_.devicePath());
        if (key == kMDItemContainerIdentifier)
            return platform::Value(container_);
        if (key == kMDItemDisplayName) {
            // The value is kept because the predicate and then item() may both ask for it, and the
            // attribute should be read once.
            if (!display_)
                display_ = detail::walkedAttribute(file_, "localized-name").value_or(file_.name);
            return platform::Value(*display_);
        }
        if (key == kMDItemTagNames) {
            if (!tags_)
                tags_ = tagNames(file_);
            return *tags_;
        }
        return std::nullopt;
    }

    MetadataItem item() {
        MetadataItem out;
        // Each key listed has a branch in operator() that yields a value, so the dereference is
        // valid. A key added here needs a branch there.
        for (const char *key :
             {kMDItemFSName, kMDItemPath, kMDItemContainerIdentifier, kMDItemDisplayName, kMDItemTagNames})
            out.attributes[key] = *(*this)(key);
        return out;
    }

private:
    const detail::WalkedFile &file_;
    const std::string &container_;
    std::optional<std::string> display_;
    std::optional<platform::Value> tags_;
};

} // namespace

std::optional<platform::Value> MetadataItem::valueForAttribute(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    if (it == attributes.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<MetadataQuery> MetadataQuery::make() {
    // The constructor is private, so make_shared cannot reach it. Queries must be owned by a
    // shared_ptr, since startQuery() calls shared_from_this().
    return std::shared_ptr<MetadataQuery>(new MetadataQuery);
}

MetadataQuery::~MetadataQuery() = default;

void MetadataQuery::setSearchScopes(std::vector<std::string> scopes) {
    std::lock_guard lock(mutex_);
    scopes_ = std::move(scopes);
}

void MetadataQuery::setPredicate(platform::Predicate predicate) {
    std::lock_guard lock(mutex_);
    predicate_ = std::move(predicate);
}

void MetadataQuery::setOperationQueue(std::shared_ptr<platform::OperationQueue> queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

int MetadataQuery::startsMade() { return gStarts.load(); }

bool MetadataQuery::startQuery() {
    if (readScenario()["startFails"].asBool().value_or(false))
        return false;
    std::shared_ptr<platform::OperationQueue> queue;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // gather() dereferences the predicate without a check, so a query that has none must not
        // start.
        if (!predicate_)
            return false;
        if (!queue_) {
            queue_ = std::make_shared<platform::OperationQueue>();
            // One operation at a time keeps the gatherings of successive starts from overlapping
            // on the query's own queue.
            queue_->setMaxConcurrentOperationCount(1);
        }
        queue = queue_;
        // The new number makes any gathering still running stale, and clearing the results keeps
        // those of the previous start from showing during this one.
        generation = ++generation_;
        gathering_ = true;
        results_.clear();
    }
    ++gStarts;
    // The queued operation holds a weak reference, so it does not keep the query alive; if the
    // query is gone by the time it runs, nothing happens.
    std::weak_ptr<MetadataQuery> weak = shared_from_this();
    queue->addOperation([weak, generation] {
        if (auto self = weak.lock())
            self->gather(generation);
    });
    return true;
}

void MetadataQuery::stopQuery() {
    std::lock_guard lock(mutex_);
    // The running gathering is not interrupted directly; it finds the number changed at its next
    // check and returns. Results already published stay readable.
    ++generation_;
    gathering_ = false;
}

bool MetadataQuery::isGathering() const {
    std::lock_guard lock(mutex_);
    return gathering_;
}

size_t MetadataQuery::resultCount() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

std::vector<MetadataItem> MetadataQuery::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

uint64_t MetadataQuery::addDidFinishGatheringObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observers_[nextObserver_] = std::move(observer);
    // Identifiers start at 1 and rise, so the map's key order, in which gather() copies the
    // observers, is the order of registration.
    return nextObserver_++;
}

void MetadataQuery::removeObserver(uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void MetadataQuery::gather(uint64_t generation) {
    std::vector<std::string> scopes;
    // Scopes and predicate are copied under one lock, so setters called during the walk affect the
    // next start and not this one.
    platform::Predicate predicate = [&] {
        std::lock_guard lock(mutex_);
        scopes = scopes_;
        return *predicate_;
    }();
    // This takes the mutex, so it must not be called with it held; the publishing step below
    // compares the numbers itself for that reason.
    auto stale = [&] {
        std::lock_guard lock(mutex_);
        return generation_ != generation;
    };
    // The folders to walk, each container once.
    const auto containers = Driftvault::DVTContainer::allContainersByContainerID();
    // The set removes duplicates: scopes "A" and the ubiquitous one, with containers A and B, give
    // A and B once each. A scope that matches no container is ignored.
    std::set<std::string> ids;
    for (const auto &scope : scopes) {
        if (scope == kMetadataQueryUbiquitousDocumentsScope) {
            for (const auto &[id, container] : containers)
                ids.insert(id);
        } else if (containers.count(scope)) {
            ids.insert(scope);
        }
    }
    std::vector<MetadataItem> found;
    for (const auto &id : ids) {
        const std::string root = containers.at(id)->documentsURL();
        const bool finished = detail::walkFiles(
            root,
            [&](const detail::WalkedFile &file) {
                // The same item serves the predicate and the result, so attributes read while
                // judging are reused. A file that fails costs just the attributes the predicate
                // asked for.
                LazyItem item(file, id);
                if (predicate.evaluate([&](std::string_view key) { return item(key); }))
                    found.push_back(item.item());
            },
            stale);
        // Nothing partial is published. The gathering flag is left alone, as it now belongs to the
        // stop or newer start that ended this walk.
        if (!finished)
            return;
    }
    const platform::Value scenario = readScenario();
    {
        std::lock_guard lock(mutex_);
        // Checking and publishing under the same lock means a stop cannot fall between them and be
        // followed by stale results.
        if (generation_ != generation)
            return;
        results_ = std::move(found);
        gathering_ = false;
    }
    // The results are already in place here, so a withheld or delayed notice leaves them readable
    // with isGathering() false.
    if (scenario["withholdFinish"].asBool().value_or(false))
        return;
    if (auto delay = scenario["finishDelay"].asDouble(); delay && *delay > 0) {
        platform::Clock::sleepFor(platform::seconds(*delay));
        // The query may have been stopped or restarted during the sleep, so the number is checked
        // again before the notice.
        if (stale())
            return;
    }
    // Observers are called from a copy, without the lock, so they may call results(),
    // removeObserver() or startQuery() without deadlock. One removed after the copy is made is
    // still called this time.
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[id, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto &observer : observers)
        observer();
}

} // namespace search
