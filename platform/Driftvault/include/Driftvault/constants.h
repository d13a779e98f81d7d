// Names the cloud-documents framework defines for its clients.
#pragma once

namespace Driftvault {

inline constexpr const char *DVTEntitlementSharingPrivateInterface =
    "com.corvane.private.driftvault.sharing-interface";
inline constexpr const char *DVTUbiquitousDefaultContainerID = "com.corvane.CloudDocs";
inline constexpr const char *DVTURLTagNamesKey = "user.tags";

} // namespace Driftvault
