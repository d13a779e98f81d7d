// The keychain operations: a query is checked, the store is opened under its lock, the caller's
// access groups and the lock state are applied, and the store is written back when it changed.
#include <security/keychain.h>

#include "device_paths.h"
#include "hooks.h"
#include "keychain_client.h"
#include "keychain_query.h"
#include "keychain_store.h"
#include "status_try.h"

#include <security/certificate.h>
#include <security/random.h>

#include <foundation/clock.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace platform::security::keychain {

namespace {

using detail::KeychainOperation;
using detail::KeychainQuery;
using detail::KeychainSession;
using detail::QueryUse;

// Sixteen random bytes, 128 bits, are taken as unique: newItem looks for no clash with the
// references already stored.
constexpr size_t kPersistentRefSize = 16;

// Threads of one process take turns before the file lock does the same between processes.
std::mutex &processMutex() {
    // A function-local static is built on first use, so the mutex is ready even for a call made
    // while other statics are still being initialised.
    static std::mutex m;
    return m;
}

// Callers take processMutex first and declare the session after the guard. Locals are destroyed in
// reverse order, so the session is gone before another thread gets its turn.
SecurityStatus openSession(std::unique_ptr<KeychainSession> *session) {
    std::filesystem::path folder = detail::hostPath(detail::kKeychainFolder);
    if (folder.empty())
        return kStatusNotAvailable;
    return KeychainSession::open(folder, session);
}

// An injected outcome for this call, if a test set one.
std::optional<SecurityStatus> injected(KeychainOperation operation, const Value &query, Value *result) {
    // This runs before the query is parsed, so an injected outcome applies to a malformed query
    // too. No value means the real operation goes on; any value, success included, ends the call
    // there.
    auto injection = detail::takeInjectedKeychainStatus(operation, query);
    if (!injection)
        return std::nullopt;
    if (result)
        *result = Value();
    using Outcome = detail::InjectedKeychainStatus::Outcome;
    if (injection->outcome == Outcome::Status)
        return injection->status;
    if (injection->outcome == Outcome::ResultOfAnotherType && result)
        *result = Value("an answer of another type");
    return kStatusSuccess;
}

bool contains(const std::vector<std::string> &groups, const std::string &group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The indexes of the caller's items that match, or a status: kStatusNoAccess for a foreign group
// named in the query, kStatusItemNotFound for no match, kStatusInteractionNotAllowed when a match is
// locked away.
SecurityStatus matching(const detail::KeychainItems &items, const KeychainQuery &query,
                        std::vector<size_t> *out) {
    // A group named in the query is checked up front, so asking for a foreign one is an error,
    // while foreign items met in the loop below are passed over silently.
    const auto groups = detail::clientAccessGroups();
    if (auto g = query.attributes.find(kAttrAccessGroup);
        g != query.attributes.end() && !contains(groups, g->second.textOr()))
        return kStatusNoAccess;
    const LockState state = detail::currentLockState();
    out->clear();
    // The scan stops as soon as the limit is reached, so later items are not looked at. With a
    // limit of 1 and an open match ahead of a locked one the call succeeds; in the opposite order
    // it fails. The indexes come out ascending, which deleteItems relies on.
    for (size_t i = 0; i < items.size() && out->size() < query.limit; ++i) {
        const auto &item = items[i];
        if (!contains(groups, detail::textAttribute(item, kAttrAccessGroup)) ||
            !detail::itemMatches(item, query))
            continue;
        // One locked match fails the whole call instead of being left out. The output may already
        // hold earlier indexes by then, so callers must go by the status.
        if (!detail::accessibilityMet(detail::textAttribute(item, kAttrAccessible), state))
            return kStatusInteractionNotAllowed;
        out->push_back(i);
    }
    return out->empty() ? kStatusItemNotFound : kStatusSuccess;
}

// Needs at least one index, since front() on an empty vector is undefined; matching() ensures that
// by answering kStatusItemNotFound instead of an empty success.
Value answerFor(const detail::KeychainItems &items, const std::vector<size_t> &indexes,
                const KeychainQuery &query) {
    if (query.limitOne)
        return detail::itemAnswer(items[indexes.front()], query);
    Value::Array answers;
    for (size_t i : indexes) {
        Value answer = detail::itemAnswer(items[i], query);
        // An item has no answer when nothing was asked for, or when the one thing asked for is
        // missing. One such item makes the whole answer null, so the array never carries null
        // entries.
        if (answer.isNull())
            return Value();
        answers.push_back(std::move(answer));
    }
    return Value(std::move(answers));
}

// Builds the stored form of a new item, or a status.
SecurityStatus newItem(const KeychainQuery &query, Value::Dictionary *out) {
    Value::Dictionary item = query.attributes;
    item[kClass] = Value(*query.itemClass);
    const auto groups = detail::clientAccessGroups();
    // An item without a group goes to the caller's first one; front() is valid because
    // clientAccessGroups() never returns an empty list. A named group must be one of the caller's
    // own.
    if (auto g = item.find(kAttrAccessGroup); g == item.end())
        item[kAttrAccessGroup] = Value(groups.front());
    else if (!contains(groups, g->second.textOr()))
        return kStatusNoAccess;
    if (!item.count(kAttrAccessible))
        item[kAttrAccessible] = Value(kAccessibleWhenUnlocked);
    // Adding obeys the lock state as reading does: an item that needs an unlocked device can't be
    // written while it is locked. The default is filled in above so that this check sees the value
    // that will be stored.
    if (!detail::accessibilityMet(detail::textAttribute(item, kAttrAccessible), detail::currentLockState()))
        return kStatusInteractionNotAllowed;

    if (*query.itemClass == kClassCertificate) {
        // A reference wins over plain data when both are given. Text data leaves the certificate
        // null and is refused, as is data that does not parse.
        const Value *der = query.valueRef ? &*query.valueRef : query.valueData ? &*query.valueData : nullptr;
        CertificateRef certificate = der && der->isData() ? Certificate::fromDER(*der->asData()) : nullptr;
        if (!certificate)
            return kStatusBadParameter;
        item[kValueData] = Value(certificate->der());
        // Subject, issuer and serial number are read from the certificate itself; parseQuery
        // refuses them from the caller. Issuer and serial number form the item's primary key, so
        // they must be set before the duplicate check in addItem.
        item[kAttrSubject] = Value(certificate->subjectDER());
        item[kAttrIssuer] = Value(certificate->issuerDER());
        item[kAttrSerialNumber] = Value(certificate->serialNumber());
        if (!item.count(kAttrLabel))
            item[kAttrLabel] = Value(certificate->subjectSummary());
    } else {
        if (query.valueRef)
            return kStatusBadParameter;
        if (query.valueData) {
            const Value &v = *query.valueData;
            // Text is stored as its bytes, so a secret given as "abc" is read back as the data 61
            // 62 63. parseQuery let only data or text through, so asText() is not null here.
            item[kValueData] = v.isData() ? v : Value(Data(v.asText()->begin(), v.asText()->end()));
        }
    }
    Data persistent(kPersistentRefSize);
    if (copyRandomBytes(persistent) != kStatusSuccess)
        return kStatusNotAvailable;
    // The reference is set once, here. The change table has no entry for it, so updateItems leaves
    // it alone and it keeps finding the item after its attributes change.
    item[kValuePersistentRef] = Value(std::move(persistent));
    // The clock is read once so that both dates of a new item are equal.
    const Date now = Clock::now();
    item[kAttrCreationDate] = Value(now);
    item[kAttrModificationDate] = Value(now);
    *out = std::move(item);
    return kStatusSuccess;
}

} // namespace

// Parses and checks before touching the store, then builds the item, looks for its primary key and
// appends it, all under one session, so no other thread of this process can add the same key
// between the check and the append.
SecurityStatus addItem(const Value &attributes, Value *result) {
    if (result)
        *result = Value();
    if (auto status = injected(KeychainOperation::Add, attributes, result))
        return *status;
    KeychainQuery query;
    PLATFORM_SECURITY_TRY_STATUS(detail::parseQuery(attributes, QueryUse::Add, &query));
    std::lock_guard lock(processMutex());
    std::unique_ptr<KeychainSession> session;
    PLATFORM_SECURITY_TRY_STATUS(openSession(&session));
    Value::Dictionary item;
    PLATFORM_SECURITY_TRY_STATUS(newItem(query, &item));
    if (session->holdsPrimaryKeyOf(item))
        return kStatusDuplicateItem;
    PLATFORM_SECURITY_TRY_STATUS(session->append(std::move(item)));
    // The append has succeeded, so the last item is the new one. The answer follows the query's
    // return flags and is null if none is set.
    if (result)
        *result = detail::itemAnswer(std::as_const(*session).items().back(), query);
    return kStatusSuccess;
}

// The result may be null, in which case the status alone tells whether a match exists. It is
// cleared first, so a failed call does not leave an older value in it.
SecurityStatus copyMatching(const Value &query, Value *result) {
    if (result)
        *result = Value();
    if (auto status = injected(KeychainOperation::CopyMatching, query, result))
        return *status;
    KeychainQuery parsed;
    PLATFORM_SECURITY_TRY_STATUS(detail::parseQuery(query, QueryUse::Match, &parsed));
    std::lock_guard lock(processMutex());
    std::unique_ptr<KeychainSession> session;
    PLATFORM_SECURITY_TRY_STATUS(openSession(&session));
    std::vector<size_t> found;
    const auto &items = std::as_const(*session).items();
    PLATFORM_SECURITY_TRY_STATUS(matching(items, parsed, &found));
    if (result)
        *result = answerFor(items, found, parsed);
    return kStatusSuccess;
}

SecurityStatus updateItems(const Value &query, const Value &attributesToUpdate) {
    if (auto status = injected(KeychainOperation::Update, query, nullptr))
        return *status;
    KeychainQuery parsed;
    KeychainQuery change;
    PLATFORM_SECURITY_TRY_STATUS(detail::parseQuery(query, QueryUse::Match, &parsed));
    PLATFORM_SECURITY_TRY_STATUS(detail::parseQuery(attributesToUpdate, QueryUse::Change, &change));
    // An update applies to all matches, whatever limit the query asked for.
    parsed.limit = std::numeric_limits<size_t>::max();
    if (change.valueRef)
        return kStatusBadParameter;
    // This covers moving items into another group: the new group must be the caller's as well. The
    // group the items are in now is checked by matching().
    if (auto g = change.attributes.find(kAttrAccessGroup);
        g != change.attributes.end() && !contains(detail::clientAccessGroups(), g->second.textOr()))
        return kStatusNoAccess;
    std::lock_guard lock(processMutex());
    std::unique_ptr<KeychainSession> session;
    PLATFORM_SECURITY_TRY_STATUS(openSession(&session));
    std::vector<size_t> found;
    PLATFORM_SECURITY_TRY_STATUS(matching(std::as_const(*session).items(), parsed, &found));
    // The changes are made on a copy, so a refusal part way through the loop or in the duplicate
    // check leaves the session's items as they were.
    detail::KeychainItems updated = std::as_const(*session).items();
    const Date now = Clock::now();
    for (size_t i : found) {
        auto &item = updated[i];
        const bool certificate = detail::textAttribute(item, kClass) == kClassCertificate;
        for (const auto &[key, v] : change.attributes) {
            // The change names no class, so parseQuery could not tell that these attributes belong
            // to passwords only. It can be decided only here, where the item is known.
            if (certificate && (key == kAttrService || key == kAttrAccount || key == kAttrGeneric))
                return kStatusBadParameter;
            item[key] = v;
        }
        if (change.valueData) {
            if (certificate)
                return kStatusBadParameter;
            const Value &v = *change.valueData;
            item[kValueData] = v.isData() ? v : Value(Data(v.asText()->begin(), v.asText()->end()));
        }
        item[kAttrModificationDate] = Value(now);
    }
    // The check runs after all items have changed, so it also catches two updated items that now
    // collide with each other. Setting the account to "a" on two items of one service and group,
    // with accounts "x" and "y", gives both the same key and is refused.
    for (size_t i : found)
        for (size_t j = 0; j < updated.size(); ++j)
            if (j != i && detail::samePrimaryKey(updated[i], updated[j]))
                return kStatusDuplicateItem;
    session->items() = std::move(updated);
    return session->save();
}

SecurityStatus deleteItems(const Value &query) {
    if (auto status = injected(KeychainOperation::Delete, query, nullptr))
        return *status;
    KeychainQuery parsed;
    PLATFORM_SECURITY_TRY_STATUS(detail::parseQuery(query, QueryUse::Match, &parsed));
    // As in updateItems, the query's limit is overridden and all matches go.
    parsed.limit = std::numeric_limits<size_t>::max();
    std::lock_guard lock(processMutex());
    std::unique_ptr<KeychainSession> session;
    PLATFORM_SECURITY_TRY_STATUS(openSession(&session));
    std::vector<size_t> found;
    PLATFORM_SECURITY_TRY_STATUS(matching(std::as_const(*session).items(), parsed, &found));
    auto &items = session->items();
    // Erasing shifts the later items down, so the indexes are taken from the highest to the
    // lowest. With 1 and 3 found, erasing 3 first leaves 1 valid; the other order would remove the
    // item that was at 4.
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*it));
    return session->save();
}

bool _SecKeychainRollKeys(bool force, Error *error) {
    {
        detail::Hooks &h = detail::hooks();
        std::lock_guard lock(h.mutex);
        // The flag is recorded for each call, scripted or not. The block ends before the store is
        // opened, so the hooks' mutex is not held while waiting for processMutex.
        h.keyRollForceFlags.push_back(force);
        if (!h.keyRolls.empty()) {
            detail::ScriptedKeyRoll scripted = h.keyRolls.front();
            h.keyRolls.pop_front();
            // A scripted roll returns without opening the store. Each script is used once, in
            // order; when the queue is empty the real roll below runs.
            if (error && scripted.error)
                *error = *scripted.error;
            return scripted.rolled;
        }
    }
    std::lock_guard lock(processMutex());
    std::unique_ptr<KeychainSession> session;
    SecurityStatus status = openSession(&session);
    if (status == kStatusSuccess)
        status = session->rollKey();
    // The error is written only on failure and only if the caller passed one; on success it keeps
    // its old contents.
    if (status != kStatusSuccess) {
        if (error)
            *error = statusError(status);
        return false;
    }
    return true;
}

} // namespace platform::security::keychain

namespace platform::security::detail {

// Reads past the access groups and the lock state: the items come out whole, with their data and
// persistent references. The pointer is written without a check, so it must not be null; on
// failure it is left untouched.
SecurityStatus allKeychainItems(Value *items) {
    std::lock_guard lock(keychain::processMutex());
    std::unique_ptr<KeychainSession> session;
    PLATFORM_SECURITY_TRY_STATUS(keychain::openSession(&session));
    Value::Array out;
    for (const auto &item : std::as_const(*session).items())
        out.emplace_back(item);
    *items = Value(std::move(out));
    return kStatusSuccess;
}

// Empties the store for all access groups and saves it, without asking matching() for leave.
SecurityStatus removeAllKeychainItems() {
    std::lock_guard lock(keychain::processMutex());
    std::unique_ptr<KeychainSession> session;
    PLATFORM_SECURITY_TRY_STATUS(keychain::openSession(&session));
    session->items().clear();
    return session->save();
}

} // namespace platform::security::detail
