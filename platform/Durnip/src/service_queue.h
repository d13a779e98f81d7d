// The queue the service's answers come on.
#pragma once

#include <dispatch/queue.h>

namespace Durnip::detail {

inline const platform::QueueRef &serviceQueue() {
    static const platform::QueueRef queue = platform::Queue::serial("com.corvane.durnip.service");
    return queue;
}

} // namespace Durnip::detail
