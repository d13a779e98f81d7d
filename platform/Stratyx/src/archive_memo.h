// Archived columns within one save: the bytes of the last value each archived attribute held. The
// rows of an import often repeat a value (an empty list, the same choices, one answer), and
// comparing a value costs far less than archiving it again.
//
// Invariants: a value counts as repeated only when it is identical bit for bit (the same kinds all
// the way down, doubles and dates by their bits, so 0.0 and -0.0 differ), so the bytes written are
// always those archiving the value gives. The memo points at the value it last archived: that
// object's value must not change while the memo lives (a save holds the context's queue).
#pragma once

#include "sqlite_store.h"

#include <Stratyx/model.h>

#include <map>

namespace Stratyx::detail {

// True when the two values are the same kinds holding the same bits.
bool identicalValues(const platform::Value &a, const platform::Value &b);

class ArchiveMemo {
public:
    // The archived bytes of `value` for `attribute` (an archived attribute); they stay as they are
    // until the next call for the same attribute.
    platform::Result<const platform::Data *> bytesFor(const AttributeDescription &attribute,
                                                      const platform::Value &value);

private:
    struct Entry {
        const platform::Value *value = nullptr;
        platform::Data bytes;
    };
    std::map<const AttributeDescription *, Entry> last_; // nodes stay where they are
};

} // namespace Stratyx::detail
