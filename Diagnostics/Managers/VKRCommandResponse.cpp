/*
 * Reads a server command out of a reply object, testing each key separately so that one missing or
 * mistyped key leaves only its own field empty.
 */
#include "VKRCommandResponse.h"

namespace Diagnostics {
namespace {

std::optional<platform::Value> numberAt(const platform::Value &dictionary, std::string_view key) {
    const auto *value = dictionary.find(key);
    if (!value || !value->isNumber())
        return std::nullopt;
    return *value;
}

} // namespace

VKRCommandResponse::VKRCommandResponse(const platform::Value &dictionary)
    : VKRModel(dictionary), deviceId(VKRNonEmptyText(dictionary, "deviceId")),
      command(VKRNonEmptyText(dictionary, "command")), testId(numberAt(dictionary, "testId")),
      progress(numberAt(dictionary, "progress")) {
    // An empty object counts as no data, so a present data has at least one entry.
    if (const auto *value = dictionary.find("data"); value && value->isDictionary() && value->size() > 0)
        data = *value;
}

} // namespace Diagnostics
