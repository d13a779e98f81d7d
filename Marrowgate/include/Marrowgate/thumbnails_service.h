// The agent's XPC service "com.corvane.glancer.Marrowgate": where a document's thumbnail addition
// is stored (with a read token), removing a document's additions, whether the index holds a
// thumbnail, and the index itself as a remote object. One GLNThumbnailsService per accepted client.
//
// Invariants: a client learns of a document only when it may access it itself: every URL operation
// first checks the client, by the identity the kernel gave at accept, on the URL looked up (a
// promise's physical URL): data reading for the store URL and token, metadata for has, writing for add
// and removals; the operation then works on that same URL, never on the one asked for. A refused or
// missing document gives code 1 (NO for the BOOL replies). Every call is answered exactly once.
#pragma once

#include <Marrowgate/thumbnail_addition_index.h>

#include <xpc/interface.h>
#include <xpc/listener.h>
#include <xpc/peer.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Marrowgate {

inline constexpr const char *kMarrowgateServiceName = "com.corvane.glancer.Marrowgate";
inline constexpr const char *kMarrowgateClientEntitlement = "com.corvane.glancer.Marrowgate.client";

// The two interfaces as they cross the wire.
platform::xpc::InterfaceRef thumbnailAdditionIndexInterface();
platform::xpc::InterfaceRef thumbnailsInterface();

class GLNThumbnailsService {
public:
    GLNThumbnailsService(platform::xpc::PeerIdentity client,
                         std::shared_ptr<GLNThumbnailAdditionIndex> index);
    pid_t pid() const { return client_.pid; }
    // The object exported on the client's connection.
    platform::xpc::ExportedObjectRef exportedObject();

private:
    void thumbnailsStoreURLForURL(const platform::xpc::Invocation &call);
    void removeThumbnailAdditionsOnURL(const platform::xpc::Invocation &call);
    void hasThumbnailForURL(const platform::xpc::Invocation &call);
    void askThumbnailAdditionIndex(const platform::xpc::Invocation &call);
    platform::xpc::ExportedObjectRef checkedIndexObject();

    platform::xpc::PeerIdentity client_;
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
};

class GLNThumbnailsServiceDelegate : public std::enable_shared_from_this<GLNThumbnailsServiceDelegate> {
public:
    explicit GLNThumbnailsServiceDelegate(std::shared_ptr<GLNThumbnailAdditionIndex> index)
        : index_(std::move(index)) {}
    // Accepts clients of the agent's own user or holding the client entitlement.
    bool shouldAcceptNewConnection(const platform::xpc::ConnectionRef &connection);
    // Connections accepted so far that are still open (their interface layers live here).
    size_t openConnections() const {
        std::lock_guard lock(lock_);
        return connections_.size();
    }

private:
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections_;
};

// Starts the listener on `queue`; the returned objects keep it serving.
struct RunningService {
    platform::xpc::ListenerRef listener;
    std::shared_ptr<GLNThumbnailsServiceDelegate> delegate;
};
platform::Result<RunningService> startThumbnailsService(std::shared_ptr<GLNThumbnailAdditionIndex> index,
                                                        platform::QueueRef queue);

} // namespace Marrowgate
