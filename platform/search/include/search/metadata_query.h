// The file metadata query: the documents under its search scopes whose attributes satisfy its
// predicate. Each start walks the scopes' folders afresh (no index): a scope is a cloud-documents
// container identifier (its "Documents" folder) or the ubiquitous-documents scope (every
// container's); items carry their file-system name, path, container identifier, display name
// ("user.localized-name", else the name) and tag names ("user.tags": a property-list array of
// texts, or UTF-8 names one a line). Attributes other than the name are read only for items the
// name alone cannot judge or that matched.
//
// Steering: "/var/db/search/metadata.plist" of the device root, read at each start: "startFails"
// (the start answers NO), "finishDelay" (seconds on the platform clock before the finish notice),
// "withholdFinish" (no notice at all).
//
// Invariants: the gathering and the notice run on the query's operation queue (one of its own when
// none was set); results are read after the notice; stop() ends a gathering in progress and no
// notice follows it; a stopped query can be started again.
#pragma once

#include <dispatch/operation_queue.h>
#include <foundation/predicate.h>
#include <foundation/value.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace search {

inline constexpr const char *kMDItemFSName = "kMDItemFSName";
inline constexpr const char *kMDItemPath = "kMDItemPath";
inline constexpr const char *kMDItemDisplayName = "kMDItemDisplayName";
inline constexpr const char *kMDItemContainerIdentifier = "kMDItemContainerIdentifier";
inline constexpr const char *kMDItemTagNames = "user.tags";
inline constexpr const char *kMetadataQueryUbiquitousDocumentsScope =
    "NSMetadataQueryUbiquitousDocumentsScope";
inline constexpr const char *kMetadataScenarioPath = "/var/db/search/metadata.plist";

class MetadataItem {
public:
    std::optional<platform::Value> valueForAttribute(std::string_view name) const;
    platform::Value::Dictionary attributes;
};

class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
public:
    static std::shared_ptr<MetadataQuery> make();
    ~MetadataQuery();

    void setSearchScopes(std::vector<std::string> scopes);
    void setPredicate(platform::Predicate predicate);
    void setOperationQueue(std::shared_ptr<platform::OperationQueue> queue);

    bool startQuery();
    void stopQuery();
    bool isGathering() const;

    size_t resultCount() const;
    std::vector<MetadataItem> results() const;

    // Called on the query's queue when gathering has finished.
    uint64_t addDidFinishGatheringObserver(std::function<void()> observer);
    void removeObserver(uint64_t id);

    // Starts made by every query of the process (for tests and benchmarks).
    static int startsMade();

private:
    MetadataQuery() = default;
    void gather(uint64_t generation);

    mutable std::mutex mutex_;
    std::vector<std::string> scopes_;
    std::optional<platform::Predicate> predicate_;
    std::shared_ptr<platform::OperationQueue> queue_;
    std::vector<MetadataItem> results_;
    std::map<uint64_t, std::function<void()>> observers_;
    uint64_t nextObserver_ = 1;
    uint64_t generation_ = 0; // a stop or a new start makes earlier gatherings stale
    bool gathering_ = false;
};

} // namespace search
