// Connections, providers and their proxies.
#include <Pinwell/bulletin.h>

#include "board.h"

#include <algorithm>

namespace Pinwell {

using platform::Value;

// Writes the same six keys that fromPropertyList reads, so a key renamed on one side only would be
// lost when a bulletin is read back.
Value PNWBulletinRequest::propertyList() const {
    return Value::dictionary({{"recordID", recordID},
                              {"publisherBulletinID", publisherBulletinID},
                              {"sectionID", sectionID},
                              {"title", title},
                              {"message", message},
                              {"clearable", clearable}});
}

std::optional<PNWBulletinRequest> PNWBulletinRequest::fromPropertyList(const Value &value) {
    // The record identifier is the one required key, since adds and withdrawals find entries by
    // it. Other missing keys fall back to defaults, which for clearable is true.
    if (!value["recordID"].asText())
        return std::nullopt;
    PNWBulletinRequest b;
    b.recordID = value["recordID"].textOr();
    b.publisherBulletinID = value["publisherBulletinID"].textOr();
    b.sectionID = value["sectionID"].textOr();
    b.title = value["title"].textOr();
    b.message = value["message"].textOr();
    b.clearable = value["clearable"].asBool().value_or(true);
    return b;
}

std::shared_ptr<PNWDataProviderConnection> PNWDataProviderConnection::create(std::string serviceName,
                                                                             platform::QueueRef queue) {
    // A null queue selects the main queue, so callers may pass nullptr.
    return std::make_shared<PNWDataProviderConnection>(std::move(serviceName),
                                                       queue ? std::move(queue) : platform::Queue::main());
}

std::shared_ptr<PNWDataProviderProxy>
PNWDataProviderConnection::addDataProvider(std::shared_ptr<PNWRemoteDataProvider> provider) {
    std::string section = provider->sectionIdentifier();
    {
        std::lock_guard lock(mutex_);
        if (invalid_)
            return nullptr;
        // A section has at most one provider: adding a second under the same identifier replaces
        // the first.
        std::erase_if(providers_, [&](const auto &p) { return p.first == section; });
        // The list does not keep the provider alive. Its owner must, because serves() treats an
        // expired entry as absent.
        providers_.emplace_back(section, provider);
    }
    // Called after the lock is released, so the provider may call back into the connection from
    // here without blocking on mutex_.
    provider->dataProviderDidLoad();
    // The proxy gets a weak link and the section name, so it neither extends the connection's life
    // nor needs telling when the section goes.
    return std::make_shared<PNWDataProviderProxy>(weak_from_this(), section);
}

void PNWDataProviderConnection::removeDataProviderWithSectionID(const std::string &sectionID) {
    std::lock_guard lock(mutex_);
    std::erase_if(providers_, [&](const auto &p) { return p.first == sectionID; });
}

// Setting the flag and clearing the list under one lock keeps a concurrent addDataProvider from
// leaving a provider behind. Later adds return null.
void PNWDataProviderConnection::invalidate() {
    std::lock_guard lock(mutex_);
    invalid_ = true;
    providers_.clear();
}

bool PNWDataProviderConnection::serves(const std::string &sectionID) const {
    std::lock_guard lock(mutex_);
    return std::any_of(providers_.begin(), providers_.end(),
                       [&](const auto &p) { return p.first == sectionID && !p.second.expired(); });
}

void PNWDataProviderProxy::addBulletin(const PNWBulletinRequest &bulletin, uint64_t destinations) {
    // The locked pointer keeps the connection alive for the rest of the call. A proxy whose
    // connection or provider is gone returns here, leaving both board and history untouched.
    auto connection = connection_.lock();
    if (!connection || !connection->serves(sectionID_))
        return;
    changeBoard([&](Value::Array &bulletins, Value::Array &history) {
        // Dropping the old entry first means that adding a record again replaces its content and
        // destinations instead of listing it twice.
        std::erase_if(bulletins, [&](const Value &e) {
            return e["bulletin"]["recordID"].textOr() == bulletin.recordID;
        });
        bulletins.push_back(Value::dictionary(
            {{"bulletin", bulletin.propertyList()}, {"destinations", Value::unsignedInteger(destinations)}}));
        history.push_back(Value::dictionary(
            {{"action", "add"}, {"recordID", bulletin.recordID}, {"sectionID", sectionID_}}));
    });
}

void PNWDataProviderProxy::withdrawBulletinRequestsWithRecordID(const std::string &recordID) {
    auto connection = connection_.lock();
    if (!connection || !connection->serves(sectionID_))
        return;
    changeBoard([&](Value::Array &bulletins, Value::Array &history) {
        // Both the record and this proxy's section must match, so a section cannot remove
        // another's bulletin.
        std::erase_if(bulletins, [&](const Value &e) {
            return e["bulletin"]["recordID"].textOr() == recordID &&
                   e["bulletin"]["sectionID"].textOr() == sectionID_;
        });
        // Recorded even when no entry matched, so the history counts withdrawals asked for, not
        // entries removed.
        history.push_back(
            Value::dictionary({{"action", "withdraw"}, {"recordID", recordID}, {"sectionID", sectionID_}}));
    });
}

} // namespace Pinwell
