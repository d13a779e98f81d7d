// The keys of the library's preference domain that point it at other servers: a host (or the set-up
// of a device for a test or a demonstration) writes them to reach a service other than the built-in
// one. Realm identifier -> server base under kZTMRealmServersKey, realm identifier -> Base64 DER
// certificate under kZTMDefaultPublicKeyCertificatesKey, and the local test endpoint's host and port.
#pragma once

#include <Zenthra/ZTFPreferencesDomain.h>

inline constexpr const char *kZTMRealmServersKey = "ZTMRealmServers";
inline constexpr const char *kZTMDefaultPublicKeyCertificatesKey = "ZTMDefaultPublicKeyCertificates";
inline constexpr const char *kZTMLocalTestEndPointHostKey = "ZTMLocalTestEndPointHost";
inline constexpr const char *kZTMLocalTestEndPointPortKey = "ZTMLocalTestEndPointPort";
