/*
 * Answers place and country lookups from property lists under the resource caches folder. One
 * process-wide state, guarded by its mutex, records the submitted tickets and holds the settings
 * that make a lookup fail. Both asynchronous calls take the same path: they copy the failure
 * setting under the lock, then read the files and call the completion on the global queue. A
 * setting therefore counts as it stood at the call, and completions run with no lock of this code
 * held.
 */
#include <Skorvath/lookups.h>

#include <Skorvath/resource_folders.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <mutex>

namespace {

struct LookupState {
    std::mutex mutex;
    skorvath_controls::LookupRecords records;
    std::optional<platform::Error> placeError;
    bool countryFails = false;
};

LookupState &lookupState() {
    static LookupState shared;
    return shared;
}

} // namespace

namespace skorvath_controls {

// Returns a copy, so the caller can go through it while other threads submit further tickets.
LookupRecords lookupRecords() {
    std::lock_guard lock(lookupState().mutex);
    return lookupState().records;
}

void setPlaceLookupError(std::optional<platform::Error> error) {
    std::lock_guard lock(lookupState().mutex);
    lookupState().placeError = std::move(error);
}

void setCountryUpdateFails(bool fails) {
    std::lock_guard lock(lookupState().mutex);
    lookupState().countryFails = fails;
}

// Clears records and settings in one locked step. A country code already stored in
// SKVCountryConfiguration is not touched.
void resetLookups() {
    std::lock_guard lock(lookupState().mutex);
    lookupState().records = {};
    lookupState().placeError.reset();
    lookupState().countryFails = false;
}

} // namespace skorvath_controls

std::optional<SKVMapServiceTraits> SKVMapServiceTraits::initWithData(const platform::Data &bytes) {
    auto value = platform::plist::readValue(bytes);
    // Bytes that do not parse, or whose top value is not a dictionary, give none; a dictionary
    // without a locale still gives traits.
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    SKVMapServiceTraits traits;
    traits.locale = (*value)["locale"].textOr();
    return traits;
}

platform::Data SKVMapServiceTraits::data() const {
    auto bytes = platform::plist::write(platform::Value::dictionary({{"locale", locale}}),
                                        platform::plist::Format::Binary);
    return bytes.ok() ? std::move(*bytes) : platform::Data();
}

SKVMapService &SKVMapService::sharedService() {
    static SKVMapService shared;
    return shared;
}

SKVMapServiceTicket SKVMapService::ticketForMUIDs(std::vector<uint64_t> muids, bool includeETA,
                                                  std::optional<SKVMapServiceTraits> traits) const {
    SKVMapServiceTicket ticket;
    ticket.muids = std::move(muids);
    ticket.includeETA = includeETA;
    ticket.traits = std::move(traits);
    return ticket;
}

SKVMapServiceTraits SKVMapService::defaultTraits() const {
    SKVMapServiceTraits traits;
    traits.locale = "en_US";
    return traits;
}

void SKVMapServiceTicket::submit(Completion completion) const {
    std::optional<platform::Error> error;
    {
        std::lock_guard lock(lookupState().mutex);
        // Both lists grow under the same lock and once per submission, even without traits, so
        // entry i of one belongs to entry i of the other.
        lookupState().records.tickets.push_back(muids);
        lookupState().records.traitsLocales.push_back(traits ? traits->locale : std::string());
        error = lookupState().placeError;
    }
    // The task holds its own copies and not the ticket, which may be gone before the task runs.
    platform::Queue::global()->async([muids = muids, error, completion = std::move(completion)] {
        if (error) {
            completion({}, error);
            return;
        }
        std::vector<SKVMapItemStorage> found;
        for (uint64_t muid : muids) {
            auto bytes = platform::files::readFile(SKVResourceCachesDirectory() + "/Places/" +
                                                   std::to_string(muid) + ".plist");
            // A place whose file is missing or does not decode is skipped without an error, so the
            // answer can be shorter than the request: for 5, 6 and 7 with no file for 6, the
            // completion gets the items of 5 and 7, in that order.
            if (!bytes.ok())
                continue;
            if (auto item = SKVMapItemStorage::initWithData(*bytes))
                found.push_back(std::move(*item));
        }
        completion(std::move(found), std::nullopt);
    });
}

SKVCountryConfiguration &SKVCountryConfiguration::sharedConfiguration() {
    static SKVCountryConfiguration shared;
    return shared;
}

void SKVCountryConfiguration::updateCountryConfiguration(std::function<void(bool)> completion) {
    bool fails;
    {
        std::lock_guard lock(lookupState().mutex);
        fails = lookupState().countryFails;
    }
    // The task keeps a bare pointer to this object, so the object must outlive it.
    platform::Queue::global()->async([this, fails, completion = std::move(completion)] {
        std::optional<std::string> code;
        if (!fails)
            if (auto bytes = platform::files::readFile(SKVResourceCachesDirectory() + "/Country.plist");
                bytes.ok())
                if (auto value = platform::plist::readValue(*bytes);
                    value.ok() && (*value)["countryCode"].asText())
                    code = *(*value)["countryCode"].asText();
        // A failed update leaves the previous country code in place and only reports false.
        if (code) {
            std::lock_guard lock(mutex_);
            countryCode_ = *code;
        }
        completion(code.has_value());
    });
}

std::string SKVCountryConfiguration::countryCode() const {
    std::lock_guard lock(mutex_);
    return countryCode_;
}
