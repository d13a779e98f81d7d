// The control protocol over the property-list transport "com.corvane.mobile.trevad.xpc": the
// daemon's dispatcher with its command table, and the client routines the plug-in exports.
//
// Request {"Command": name, "UINT64Value": number (SetStatus), ...}; reply {"IPCStatus": "Complete" |
// "Error" | "PermFail" (clients also read "Failed" and "Callback"), "Results": number}.
#pragma once

#include <TrevadShared/context.h>

#include <xpc/peer.h>
#include <xpc/plist_transport.h>

#include <foundation/clock.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trevad {

inline constexpr const char *kControlService = "com.corvane.mobile.trevad.xpc";
inline constexpr const char *kRollEntitlement = "com.corvane.trevad.roll";
inline const platform::Duration kMigrationWait = platform::seconds(60);

// The daemon's side.
class ControlServer {
public:
    // `taskQueue` runs GetStatus and SetStatus; the handler runs on `handlerQueue`.
    ControlServer(TrevadContext &context, platform::QueueRef handlerQueue, platform::QueueRef taskQueue)
        : context_(context), handlerQueue_(std::move(handlerQueue)), taskQueue_(std::move(taskQueue)) {}
    platform::Status start();
    // One request answered (the transport calls it; tests and the fuzzer too).
    platform::Value handle(const platform::Value &request, const platform::xpc::PeerIdentity &peer);

private:
    platform::Value hande_MigrateAB();
    TrevadContext &context_;
    platform::QueueRef handlerQueue_;
    platform::QueueRef taskQueue_;
    std::unique_ptr<platform::xpc::PlistServer> server_;
};

platform::Value controlReply(const char *status, std::optional<int64_t> results = std::nullopt);

// Client routines. Result codes: 0 "Complete"; -1 no transport, not sent, no reply, no or an
// unknown status, "Error"; -2 "Failed"; -3 "PermFail".
using CommandCallback = std::function<void(int32_t *result, void *context)>;
using CommandPairs = std::vector<std::pair<std::string, std::optional<platform::Value>>>;

platform::Value create_dict();
int perform_command(const char *command, std::optional<platform::Value> *results,
                    const CommandCallback &callback, void *callbackContext, const CommandPairs &pairs = {});
std::optional<platform::Data> _getData(const platform::Value &reply, const std::string &key);
int32_t _getInt(const platform::Value &reply, const std::string &key);
int32_t trevadMigrateFS();
int32_t trevadGetStatus(uint64_t *status);
int32_t trevadSetStatus(int64_t value);

// How long a client waits for a reply (0x7fffffff seconds unless a test shortens it).
void setClientReceiveTimeout(platform::Duration timeout);

} // namespace trevad
