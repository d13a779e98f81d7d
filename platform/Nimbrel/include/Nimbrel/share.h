// The cloud-database framework's records the sharing programs meet: a document's share (its public
// permission), the framework's error domain, and the daemon's sharing-client interface.
#pragma once

#include <xpc/interface.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Nimbrel {

inline constexpr const char *NMQErrorDomain = "NMQErrorDomain";

// publicPermission: 1 private, 2 anyone with the link may view, 3 anyone with the link may edit.
enum NMQSharePermission : int64_t {
    kNMQPermissionNone = 1,
    kNMQPermissionReadOnly = 2,
    kNMQPermissionReadWrite = 3
};

class NMQShare {
public:
    explicit NMQShare(std::string recordName, int64_t publicPermission = kNMQPermissionNone)
        : recordName_(std::move(recordName)), publicPermission_(publicPermission) {}
    const std::string &recordName() const { return recordName_; }
    int64_t publicPermission() const { return publicPermission_; }
    void setPublicPermission(int64_t permission) { publicPermission_ = permission; }

private:
    std::string recordName_;
    int64_t publicPermission_;
};
using NMQShareRef = std::shared_ptr<NMQShare>;

// `handleShareURL:withBlock:` (a share URL as text; a reply without arguments).
platform::xpc::InterfaceRef NMQXPCSharingClientInterface();

} // namespace Nimbrel
