// The process's one index and its scheduled clean-up.
#include <Marrowgate/thumbnail_addition_index.h>

#include <xpc/activity.h>

#include <mutex>

namespace Marrowgate {

// Makes the process's one index on first use and registers the activity that cleans it up. A
// failed make is kept as nullptr and not tried again.
std::shared_ptr<GLNThumbnailAdditionIndex> GLNThumbnailAdditionIndex::sharedInstance() {
    static std::shared_ptr<GLNThumbnailAdditionIndex> shared = [] {
        auto index = make();
        // Queued, not called, so registration stays outside this static's initialiser, which the
        // activity's handler needs finished.
        platform::Queue::global(platform::QoS::Default)->async([] { setUpCleanupXPCActivity(); });
        return index;
    }();
    return shared;
}

void setUpCleanupXPCActivity() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::xpc::Activities::registerActivity(
            kCleanupActivityName, std::nullopt, platform::Queue::global(platform::QoS::Utility),
            [](const platform::xpc::ActivityRef &activity) {
                // Other states, such as check-in, need no work here.
                if (activity->state() != platform::xpc::XPC_ACTIVITY_STATE_RUN)
                    return;
                if (auto index = GLNThumbnailAdditionIndex::sharedInstance())
                    index->cleanUp();
            });
    });
}

} // namespace Marrowgate
