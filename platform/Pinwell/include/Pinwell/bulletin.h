// The lock-screen bulletin framework: remote data providers, each owning a section, publish
// bulletin requests through a connection to the bulletin service; the board keeps what is shown per
// destination in "/var/db/pinwell/lockscreen.plist", which other processes read.
//
// Invariants:
// - The board file holds the bulletins up now ({"bulletins": [...]}), each with its destinations,
//   and every add and withdrawal in order ({"history": [...]}); it is rewritten whole under its
//   folder's lock, so writers in several processes keep each other's entries.
// - A connection serves providers only until it is invalidated; a proxy of a removed provider or of
//   an invalidated connection publishes nothing.
#pragma once

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Pinwell {

// Destinations (a mask).
inline constexpr uint64_t kPNWDestinationNotificationCenter = 2;
inline constexpr uint64_t kPNWDestinationLockScreen = 4;

inline constexpr const char *kPNWLockScreenFile = "/var/db/pinwell/lockscreen.plist";

struct PNWBulletinRequest {
    std::string recordID;
    std::string publisherBulletinID;
    std::string sectionID;
    std::string title;
    std::string message;
    bool clearable = true;

    bool operator==(const PNWBulletinRequest &) const = default;
    platform::Value propertyList() const;
    static std::optional<PNWBulletinRequest> fromPropertyList(const platform::Value &value);
};

struct PNWSectionInfo {
    std::string sectionID;
    int64_t sectionType = 0; // the default type
    bool suppressFromSettings = false;
    bool showsOnExternalDevices = true;
    bool showsInLockScreen = true;
    bool showsInNotificationCenter = true;
    bool enabled = true;
};

struct PNWSectionIcon {
    struct Variant {
        int64_t format = 0;
        platform::Data imageData;
        bool precomposed = false;
    };
    std::vector<Variant> variants;
};

struct PNWSectionParameters {
    bool operator==(const PNWSectionParameters &) const = default;
};

struct PNWSortDescriptor {
    std::string key;
    bool ascending = true;
};

struct PNWBulletinRequestParameters {
    uint64_t publisherDestination = kPNWDestinationLockScreen;
};

// What a provider answers to the board.
class PNWRemoteDataProvider {
public:
    virtual ~PNWRemoteDataProvider() = default;
    virtual std::string sectionIdentifier() const = 0;
    virtual PNWSectionInfo defaultSectionInfo() const = 0;
    virtual std::string sectionDisplayName() const = 0;
    virtual PNWSectionIcon sectionIcon() const = 0;
    virtual PNWSectionParameters sectionParameters() const { return {}; }
    virtual std::vector<PNWSortDescriptor> sortDescriptors() const = 0;
    virtual std::vector<PNWBulletinRequest>
    bulletinsWithRequestParameters(const PNWBulletinRequestParameters &,
                                   const std::optional<platform::Date> &lastCleared) const = 0;
    virtual std::optional<platform::Value>
    clearedInfoAndBulletinsForClearingAllBulletinsWithLimit(uint64_t,
                                                            const std::optional<platform::Value> &) const {
        return std::nullopt;
    }
    virtual std::optional<platform::Value>
    clearedInfoForBulletins(const std::vector<PNWBulletinRequest> &,
                            const std::optional<platform::Value> &) const {
        return std::nullopt;
    }
    virtual void handleBulletinActionResponse(const platform::Value &) {}
    virtual void dataProviderDidLoad() {}
};

class PNWDataProviderConnection;

// Where a provider adds and withdraws its bulletins.
class PNWDataProviderProxy {
public:
    void addBulletin(const PNWBulletinRequest &bulletin, uint64_t destinations);
    void withdrawBulletinRequestsWithRecordID(const std::string &recordID);

    PNWDataProviderProxy(std::weak_ptr<PNWDataProviderConnection> connection, std::string sectionID)
        : connection_(std::move(connection)), sectionID_(std::move(sectionID)) {}

private:
    std::weak_ptr<PNWDataProviderConnection> connection_;
    std::string sectionID_;
};

class PNWDataProviderConnection : public std::enable_shared_from_this<PNWDataProviderConnection> {
public:
    static std::shared_ptr<PNWDataProviderConnection> create(std::string serviceName,
                                                             platform::QueueRef queue);

    std::shared_ptr<PNWDataProviderProxy> addDataProvider(std::shared_ptr<PNWRemoteDataProvider> provider);
    void removeDataProviderWithSectionID(const std::string &sectionID);
    void invalidate();

    const std::string &serviceName() const { return serviceName_; }
    // Whether a provider of that section is served.
    bool serves(const std::string &sectionID) const;

    PNWDataProviderConnection(std::string serviceName, platform::QueueRef queue)
        : serviceName_(std::move(serviceName)), queue_(std::move(queue)) {}

private:
    std::string serviceName_;
    platform::QueueRef queue_;
    mutable std::mutex mutex_;
    bool invalid_ = false;
    // By section; the provider owns its connection, so the connection does not own it back.
    std::vector<std::pair<std::string, std::weak_ptr<PNWRemoteDataProvider>>> providers_;
};

// The board as other processes read it.
struct PNWBoardEntry {
    PNWBulletinRequest bulletin;
    uint64_t destinations = 0;
};
struct PNWHistoryEntry {
    std::string action; // "add" or "withdraw"
    std::string recordID;
    std::string sectionID;
};
std::vector<PNWBulletinRequest> PNWBulletinsForDestination(uint64_t destination);
std::vector<PNWHistoryEntry> PNWBoardHistory();

} // namespace Pinwell
