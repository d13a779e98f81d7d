// "corvanefeedback" URLs from other applications: validation, the query split and the action's
// target never crash, and an accepted URL always names an entity.
#include "shell/PLRURLAction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    auto url = platform::URL::fromString(text);
    bool valid = PLRURLAction::validateURL(url);
    (void)PLRURLAction::queryItemsForURL(url);
    if (!url)
        return 0;
    auto action = PLRURLAction::actionWithURL(*url);
    (void)action->description();
    if (valid && (!action->entityName() || !action->entityID()))
        std::abort();
    return 0;
}
