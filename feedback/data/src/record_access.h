// Reading a record handed in by a caller on the record's own context queue.
#pragma once

#include <PlumoraData/feedback_object.h>

#include <cstdint>
#include <memory>
#include <optional>

// The record's remote identifier, read on its context (none without a record or a context).
inline std::optional<int64_t> PLRRemoteIDOnContext(const std::shared_ptr<PLRManagedFeedbackObject> &record) {
    std::optional<int64_t> id;
    if (auto context = record ? record->managedObjectContext() : nullptr)
        context->performAndWait([&] { id = record->ID(); });
    return id;
}
