// The log store's seams (see foundation/testing.h).
#include <foundation/testing.h>

#include "log_store_query.h"

namespace platform::log::store::testkit {

void holdQueries(testing_support::Gate *gate) {
    detail::setBeforeQuery(gate ? std::function<void()>([gate] { gate->pass(); }) : nullptr);
}

void setStoreMode(StoreMode mode) { detail::setStoreMode(mode); }

} // namespace platform::log::store::testkit
