// An extension program's service: the provider served under the extension's identifier.
//
// Invariants:
// - Only a caller whose executable holds "com.corvane.Sondex.extensionHost" is served; any other is
//   refused at accept (it sees its connection invalid) and logged with its pid and executable.
// - Requests of every connection run one at a time, in arrival order, on one queue, each inside a
//   transaction (an idle exit never ends a program in the middle of one).
// - Files an answer marks delete-on-attach are removed when the host says "attached" or when its
//   connection ends, whichever comes first; the host itself never removes anything.
#pragma once

#include <Sondex/provider.h>
#include <Sondex/wire.h>

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <xpc/connection.h>
#include <xpc/listener.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char *SDQExtensionHostEntitlement = "com.corvane.Sondex.extensionHost";
inline constexpr const char *SDQExtensionEntitlement = "com.corvane.Sondex.extension";

class SDQExtensionServer : public std::enable_shared_from_this<SDQExtensionServer> {
public:
    static platform::Result<std::shared_ptr<SDQExtensionServer>>
    start(std::string identifier, std::shared_ptr<SDQExtensionProvider> provider);
    ~SDQExtensionServer();
    void cancel();

    // One request's reply, with the delete-on-attach paths of its answer added to `marked`.
    static platform::Value answer(SDQExtensionProvider &provider, const SDQWire::Request &request,
                                  std::vector<std::string> &marked);

    SDQExtensionServer(std::string identifier, std::shared_ptr<SDQExtensionProvider> provider);

private:
    void accept(const platform::xpc::ConnectionRef &connection);
    void received(const platform::xpc::ConnectionRef &connection, const platform::xpc::Event &event);
    void removeMarked(const platform::xpc::Connection *connection);

    std::string identifier_;
    std::shared_ptr<SDQExtensionProvider> provider_;
    platform::QueueRef work_;
    platform::xpc::ListenerRef listener_;
    // Touched on work_ only.
    std::map<const platform::xpc::Connection *, platform::xpc::ConnectionRef> connections_;
    std::map<const platform::xpc::Connection *, std::vector<std::string>> marked_;
};
