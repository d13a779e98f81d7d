// Messages: the messaging service's logs, collected while "BrevanneLogging" is on.
#pragma once

#include <ExtensionsCommon/log_collection_extension.h>

#include <memory>

inline constexpr SDQLogCollectionValues kSDQMessagesValues{
    "BrevanneLogging",           "Messages", 1023, "Quillet Log Dump", "Messages logging failed",
    "Messages logging timed out"};

// Adds no behaviour of its own: the base class does the collecting from kSDQMessagesValues, and
// the public constructor lets make and the process test build one directly.
class SDQMessagesExtension : public SDQLogCollectionExtension {
public:
    SDQMessagesExtension() : SDQLogCollectionExtension(kSDQMessagesValues) {}
    static std::shared_ptr<SDQMessagesExtension> make() { return std::make_shared<SDQMessagesExtension>(); }
};
