/*
 * Appends one event to the power-log store: the payload is encoded as a binary property list and
 * inserted with the platform clock's time.
 */
#include <Tallyhold/power_log.h>

#include "analytics_rows.h"
#include "stores.h"

#include <foundation/clock.h>
#include <foundation/plist.h>

namespace Tallyhold::powerlog {

platform::Status logRegisteredEvent(int32_t client, std::string_view eventName,
                                    const platform::Value::Dictionary &payload) {
    if (eventName.empty())
        return detail::invalidArgument("a power-log event needs a name");
    PLATFORM_TRY_ASSIGN(platform::Data bytes,
                        platform::plist::write(platform::Value(payload), platform::plist::Format::Binary));
    PLATFORM_TRY_ASSIGN(std::shared_ptr<detail::Database> db, detail::powerLogStore());
    // The blob is bound by pointer, so `bytes` has to live until run() returns; encoding first
    // means a failed encoding inserts nothing.
    return db->run("INSERT INTO events (time, client, name, payload) VALUES (?1, ?2, ?3, ?4)",
                   {platform::Clock::now().unixSeconds(), int64_t{client}, eventName, &bytes});
}

} // namespace Tallyhold::powerlog
