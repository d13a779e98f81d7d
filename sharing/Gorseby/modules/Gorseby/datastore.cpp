// DVTSearchDatastore: finds cloud documents by name or tag for system search.
#include <Gorseby/query_text.h>

#include <search/datastore.h>
#include <search/metadata_query.h>

#include <Driftvault/constants.h>
#include <Driftvault/container.h>

#include <dispatch/semaphore.h>
#include <foundation/clock.h>
#include <foundation/log.h>
#include <foundation/preferences.h>
#include <foundation/url.h>

namespace {

// performQuery() runs only while holding this one domain in hand: searchDomains() announces it and
// run() hands its results over under the same number, so the two must stay equal.
constexpr int kSearchDomain = 15;
constexpr const char *kDomain = "com.corvane.Gorseby";
constexpr double kDefaultGatherTimeout = 30;

void warn(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Warning, "Gorseby", text);
}

// Falls back to 30 seconds when the preference is absent, cannot be read as a number, or is zero
// or negative: a stored -5 gives 30, a stored 0.5 stays 0.5. The deadline in run() therefore lies
// ahead of its start.
double gatherTimeout() {
    auto value = platform::preferences::copyValue("GatherTimeout", kDomain);
    double seconds = value ? platform::preferences::readDouble(*value).value_or(kDefaultGatherTimeout)
                           : kDefaultGatherTimeout;
    return seconds > 0 ? seconds : kDefaultGatherTimeout;
}

// "/a/b.txt" gives "/a"; both "/b" and a path without a slash give an empty string.
std::string parentOf(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// performQuery() sets up the metadata query and its finish signal, run() starts it, waits and
// reads the results, and performQuery() then takes everything down again. The calling thread
// blocks throughout, so the results are complete, or given up, when the call returns.
class DVTSearchDatastore : public search::JRXSearchDatastore {
public:
    std::vector<int> searchDomains() const override { return {kSearchDomain}; }
    std::string displayIdentifierForDomain(int) const override { return "com.corvane.tessel"; }

    void performQuery(search::JRXSearchQuery &query, search::JRXSearchResultsPipe &pipe) override {
        if (query.cancelled())
            return;
        auto predicate = Gorseby::predicateForSearchText(query.searchString());
        if (!predicate)
            return;
        // Each query has its own signal, so two at once never take each other's.
        platform::Semaphore finished(0);
        auto metadata = search::MetadataQuery::make();
        auto queue = std::make_shared<platform::OperationQueue>();
        queue->setMaxConcurrentOperationCount(1);
        metadata->setOperationQueue(queue);
        std::weak_ptr<search::MetadataQuery> weak = metadata;
        // The weak pointer keeps the observer from holding the query alive. The query is stopped
        // before the signal, so run() starts reading results only after gathering was told to
        // stop. The lambda signals its own copy of the semaphore, which works because copies share
        // one count with the one run() waits on.
        const uint64_t observer = metadata->addDidFinishGatheringObserver([weak, finished]() mutable {
            if (auto m = weak.lock())
                m->stopQuery();
            finished.signal();
        });
        metadata->setPredicate(*predicate);
        run(query, pipe, *metadata, finished);
        // run() has several early returns, so the teardown sits here, behind all of them. The
        // observer goes first, so that stopping brings no further callback; the wait at the end
        // keeps a callback already under way from outliving this call.
        metadata->removeObserver(observer);
        metadata->stopQuery();
        queue->cancelAllOperations();
        queue->waitUntilAllOperationsAreFinished();
    }

private:
    void run(search::JRXSearchQuery &query, search::JRXSearchResultsPipe &pipe,
             search::MetadataQuery &metadata, platform::Semaphore &finished) {
        const auto containers = Driftvault::DVTContainer::allContainersByContainerID();
        // Without a container this returns before the two general scopes are added, so they are
        // not searched on their own.
        if (containers.empty()) {
            warn("Unable to specifies the search scopes, the search will ignore documents in the cloud.");
            return;
        }
        std::vector<std::string> scopes;
        for (const auto &[id, container] : containers)
            scopes.push_back(id);
        scopes.push_back(Driftvault::DVTUbiquitousDefaultContainerID);
        scopes.push_back(search::kMetadataQueryUbiquitousDocumentsScope);
        metadata.setSearchScopes(scopes);
        if (!metadata.startQuery()) {
            warn("Unable to start query, the search will ignore documents in the cloud.");
            return;
        }
        // Waited in slices so a cancelled query stops waiting, and bounded so a query whose
        // gathering never finishes cannot hold the search service's thread for ever.
        const auto deadline = platform::Clock::deadlineAfter(platform::seconds(gatherTimeout()));
        // The order of the checks matters: a finish signalled in the last slice still counts
        // though the deadline has passed, and a cancelled query leaves without the timeout
        // warning.
        for (;;) {
            if (finished.wait(std::chrono::milliseconds(100)))
                break;
            if (query.cancelled())
                return;
            if (platform::Clock::monotonic() >= deadline) {
                metadata.stopQuery();
                warn("Gathering did not finish in time, the search will ignore documents in the cloud.");
                return;
            }
        }
        if (query.cancelled() || metadata.resultCount() == 0)
            return;
        // Results are gathered here and handed over in one call, so a cancellation halfway through
        // the loop delivers none rather than some.
        std::vector<search::JRXSearchResult> results;
        for (const auto &item : metadata.results()) {
            if (query.cancelled())
                return;
            search::JRXSearchResult result;
            result.title = item.valueForAttribute(search::kMDItemFSName).value_or(platform::Value()).textOr();
            const std::string id = item.valueForAttribute(search::kMDItemContainerIdentifier)
                                       .value_or(platform::Value())
                                       .textOr();
            const std::string path =
                item.valueForAttribute(search::kMDItemPath).value_or(platform::Value()).textOr();
            const std::string parent = parentOf(path);
            result.url = platform::URL::fileURL(path).absoluteString();
            auto container = containers.find(id);
            // A document directly in its container's documents folder shows the container's name;
            // one deeper shows its folder, so "Documents/Work/a.txt" gives "Work". An unknown
            // container also falls back to the folder. The match is on exact text, so
            // documentsURL() has to yield a plain path like the one in the item.
            if (container != containers.end() && parent == container->second->documentsURL())
                result.subtitle = container->second->localizedName();
            else
                result.subtitle = lastComponent(parent);
            results.push_back(std::move(result));
        }
        pipe.appendResults(std::move(results), kSearchDomain);
    }
};

JRX_DATASTORE_CLASS(DVTSearchDatastore);

} // namespace

// The host needs this unmangled, exported symbol to learn the class name. The string is written
// out by hand, so renaming the class means changing it here as well.
extern "C" __attribute__((visibility("default"))) const char *JRXDatastorePrincipalClass() {
    return "DVTSearchDatastore";
}
