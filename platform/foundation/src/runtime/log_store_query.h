// The store's query, beneath its directions and limits, and the seams tests set in front of it
// (foundation/testing.h).
#pragma once

#include <foundation/log_store.h>

namespace platform::log::store::detail {

// Every matching record, oldest first, ignoring the query's direction and limit.
Status searchForward(const Query &query, const std::function<bool(const Record &)> &visit);

// Run at the start of every query (a held Gate); may block.
void setBeforeQuery(std::function<void()> hook);
void setStoreMode(StoreMode mode);

} // namespace platform::log::store::detail
