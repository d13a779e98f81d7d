// The map-data framework's network services as the companion asks them: place tickets by place
// identifier (MUID) with map-service traits, and the country configuration. Both answer from the
// map-data store: "<SKVResourceCachesDirectory()>/Places/<muid>.plist" holds a place's map-item
// storage, "<…>/Country.plist" a dictionary with "countryCode".
//
// Invariants: every submit and update completes exactly once, on a global queue; a scripted error
// (skorvath_controls) replaces the store's answer.
#pragma once

#include <Skorvath/map_item.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Map-service traits: how the phone asks (its locale and device facts), as encoded bytes.
class SKVMapServiceTraits {
public:
    static std::optional<SKVMapServiceTraits> initWithData(const platform::Data &bytes);
    platform::Data data() const;
    std::string locale;
};

class SKVMapServiceTicket {
public:
    using Completion =
        std::function<void(std::vector<SKVMapItemStorage> items, std::optional<platform::Error>)>;
    void submit(Completion completion) const;

    std::vector<uint64_t> muids;
    bool includeETA = false;
    std::optional<SKVMapServiceTraits> traits;
};

class SKVMapService {
public:
    static SKVMapService &sharedService();
    SKVMapServiceTicket ticketForMUIDs(std::vector<uint64_t> muids, bool includeETA,
                                       std::optional<SKVMapServiceTraits> traits) const;
    // The traits the phone asks with when a request names none.
    SKVMapServiceTraits defaultTraits() const;
};

class SKVCountryConfiguration {
public:
    static SKVCountryConfiguration &sharedConfiguration();
    // Completes with whether the update succeeded; on success countryCode() reads the new code.
    void updateCountryConfiguration(std::function<void(bool)> completion);
    std::string countryCode() const;

private:
    mutable std::mutex mutex_;
    std::string countryCode_;
};

namespace skorvath_controls {

struct LookupRecords {
    std::vector<std::vector<uint64_t>> tickets;
    std::vector<std::string> traitsLocales; // "" for none
};
LookupRecords lookupRecords();
void setPlaceLookupError(std::optional<platform::Error> error);
void setCountryUpdateFails(bool fails);
void resetLookups();

} // namespace skorvath_controls
