// ZTMExternalSettings: this flavour's domain, servers, endpoint paths and built-in certificates.
#include "ZTMExternalSettings.h"

#include <ZTFLog.h>
#include <ZTMDeployment.h>

using platform::Value;

// The settings share one preference domain with the logging library, so overrides are written
// under that identifier.
std::optional<std::string> ZTMExternalSettings::preferenceID() const {
    return std::string(kZTFLogPreferencesAppID);
}

// Works on a copy of the defaults, so overrides never alter the shared table. They merge row by
// row: an override for PRODUCTION alone replaces that server and leaves the other two, and an
// unknown realm adds a row. Values that are not text are skipped, so a default cannot be removed
// this way.
std::optional<ZTMSettings::StringMap> ZTMExternalSettings::realmServersMap() const {
    StringMap servers = ZTMDeployment::realmServers();
    if (auto overrides = preference(kZTMRealmServersKey); overrides && overrides->isDictionary()) {
        for (const auto &[realm, base] : *overrides->asDictionary())
            if (base.isText())
                servers[realm] = *base.asText();
    }
    return servers;
}

std::optional<std::string> ZTMExternalSettings::defaultPublicKeyStringForRealm(std::string_view realm) const {
    bool production = realm == ZTMDeployment::kProductionRealm;
    if (auto overrides = preference(kZTMDefaultPublicKeyCertificatesKey);
        overrides && overrides->isDictionary()) {
        // The override dictionary is keyed by "production" or "other", not by realm identifier. An
        // empty text still counts as an override and hides the built-in certificate.
        if (const Value *text = overrides->find(production ? "production" : "other"); text && text->isText())
            return *text->asText();
    }
    return production ? ZTMDeployment::productionCertificate() : ZTMDeployment::otherCertificate();
}
