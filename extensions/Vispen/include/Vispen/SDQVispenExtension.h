// Vispen: the video-call service's logs, collected while "CallLogging" is on.
#pragma once

#include <ExtensionsCommon/log_collection_extension.h>

#include <memory>

// "CallLogging" is the key that the switch sets in the shared logging domain. The base class works
// from these values alone; this class adds no behaviour.
inline constexpr SDQLogCollectionValues kSDQVispenValues{
    "CallLogging", "Vispen", 223, "Vispen Log Dump", "Vispen logging failed", "Vispen logging timed out"};

class SDQVispenExtension : public SDQLogCollectionExtension {
public:
    SDQVispenExtension() : SDQLogCollectionExtension(kSDQVispenValues) {}
    static std::shared_ptr<SDQVispenExtension> make() { return std::make_shared<SDQVispenExtension>(); }
};
