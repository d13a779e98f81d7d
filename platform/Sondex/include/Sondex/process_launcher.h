// The host side of the extension programs: each request is one connection to the service named by
// the extension's identifier, which the launcher (xpclaunch) starts on demand.
//
// Invariants:
// - An identifier is provided while the launcher has its configuration,
//   "/etc/xpc/services/<identifier>.plist".
// - A request's handler runs exactly once: with the answer's items, groups flattened, or with no
//   item when the connection was interrupted, invalid or refused, or the answer was an error or
//   malformed (more than 10,000 items, a path not absolute and normalised); each of those is logged.
//   "attached" is sent after the handler returned, then the connection ends.
// - Nothing here removes or changes an item's file, and nothing waits on a time-out: a request ends
//   with its answer or with the connection.
#pragma once

#include <Sondex/extension.h>
#include <Sondex/wire.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>

class SDQProcessLauncher : public SDQExtensionLauncher {
public:
    static std::string configurationPath(const std::string &identifier);

    bool provides(const std::string &identifier) const override;
    std::optional<SDQWire::ExtensionInfo> loadExtendedInfo(const std::string &identifier) override;
    void requestAttachments(const std::string &identifier, const platform::Value &parameters,
                            SDQAttachmentsHandler answer) override;

    // One request on a connection of its own, waited for; the raw reply (tools and tests).
    static platform::Result<platform::Value> call(const std::string &identifier, SDQWire::Operation operation,
                                                  platform::Value parameters = platform::Value::dictionary());
};
