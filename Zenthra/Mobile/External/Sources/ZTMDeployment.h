// Deployment configuration of the sign-on library: realm identifiers, server bases, password-reset
// sites, the local test endpoint and the built-in server certificates. Beyond the realm identifiers
// the values live in one source file; the library's preference domain may override the servers, the
// certificates and the local test endpoint (ZTMDeploymentKeys.h: that is how tests and the demo
// reach a stand-in service).
#pragma once

#include <Zenthra/ZTMDeploymentKeys.h>

#include <cstdint>
#include <map>
#include <string>

namespace ZTMDeployment {

// Realm identifiers.
inline constexpr const char *kProductionRealm = "PRODUCTION";
inline constexpr const char *kAcceptanceTestRealm = "ACCEPTANCETEST";
inline constexpr const char *kAcceptanceTestNewRealm = "ACCEPTANCETESTNEW";
inline constexpr const char *kNewFeaturesDevelopmentRealm = "NEWFEATURESDEV";

// Realm identifier -> server base (host + path, without scheme).
const std::map<std::string, std::string> &realmServers();
// Realm identifier -> password-reset site ("https://...", ending in "/").
const std::map<std::string, std::string> &resetSites();
const std::string &productionResetSite();
inline constexpr const char *kLocalTestEndPointHost = "127.0.0.1";
inline constexpr int kLocalTestEndPointPort = 14277;
// Base64 DER of the built-in certificates: the production realm's and every other realm's.
const std::string &productionCertificate();
const std::string &otherCertificate();

} // namespace ZTMDeployment
