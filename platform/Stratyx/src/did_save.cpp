// The did-save notification.
#include "did_save.h"

#include <foundation/notification_center.h>

namespace Stratyx::detail {

namespace {

// Turns the three identifier lists of a save into a dictionary of URI texts for the did-save
// notification, and turns such a dictionary back into lists. On the way back the receiver's
// coordinator parses each text, so entries that belong to another store or to an entity its model
// lacks drop out.
platform::Value uris(const std::vector<ManagedObjectID> &ids) {
    platform::Value::Array out;
    out.reserve(ids.size());
    for (const auto &id : ids)
        out.emplace_back(id.URIRepresentation());
    return platform::Value(std::move(out));
}

// A null coordinator, a missing list or a value that is no array gives an empty list, not an
// error.
std::vector<ManagedObjectID> ids(const PersistentStoreCoordinator *coordinator, const platform::Value *list) {
    std::vector<ManagedObjectID> out;
    if (!coordinator || !list || !list->asArray())
        return out;
    // Items that are not text or do not parse are skipped one by one; the others keep their order.
    for (const auto &item : *list->asArray())
        if (const std::string *uri = item.asText())
            if (auto id = coordinator->managedObjectIDForURIRepresentation(*uri))
                out.push_back(std::move(*id));
    return out;
}

} // namespace

void postDidSave(ManagedObjectContext &context, const SaveChanges &changes) {
    // A large import would spend a noticeable share of its save writing identifier texts nobody reads.
    // An observer registering while this runs could not have counted on this notice either.
    auto &center = platform::NotificationCenter::defaultCenter();
    if (center.observerCount() == 0)
        return;
    platform::Value info = platform::Value::dictionary({{kInsertedObjectsKey, uris(changes.inserted)},
                                                        {kUpdatedObjectsKey, uris(changes.updated)},
                                                        {kDeletedObjectsKey, uris(changes.deleted)}});
    center.post(kContextDidSaveNotification, &context, std::move(info));
}

SaveChanges changesFromUserInfo(const PersistentStoreCoordinator *coordinator,
                                const platform::Value &userInfo) {
    // The lists are passed by position, so their order here has to match the members of
    // SaveChanges: inserted, updated, deleted.
    return SaveChanges{ids(coordinator, userInfo.find(kInsertedObjectsKey)),
                       ids(coordinator, userInfo.find(kUpdatedObjectsKey)),
                       ids(coordinator, userInfo.find(kDeletedObjectsKey))};
}

} // namespace Stratyx::detail
