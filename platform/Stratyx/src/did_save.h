// The did-save notification: posting it on the default centre and reading its identifiers back.
// Identifiers travel in URI form, so the notification is a plain Value and any observer can read it.
#pragma once

#include <Stratyx/context.h>
#include <Stratyx/hooks.h>

namespace Stratyx::detail {

void postDidSave(ManagedObjectContext &context, const SaveChanges &changes);
SaveChanges changesFromUserInfo(const PersistentStoreCoordinator *coordinator,
                                const platform::Value &userInfo);

} // namespace Stratyx::detail
