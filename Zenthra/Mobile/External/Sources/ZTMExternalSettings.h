// ZTMExternalSettings: the settings of this flavour of the sign-on library: its preference domain,
// its realm servers (the deployment defaults, overridable by "ZTMRealmServers"), its endpoint paths
// and its two built-in server certificates (overridable by "ZTMDefaultPublicKeyCertificates").
#pragma once

#include <ZTMSettings.h>

class ZTMExternalSettings : public ZTMSettings {
public:
    static std::shared_ptr<ZTMExternalSettings> make() { return std::make_shared<ZTMExternalSettings>(); }

    std::optional<std::string> preferenceID() const override;
    std::optional<StringMap> realmServersMap() const override;
    std::string authenticatePath() const override { return "/profileservice/authenticate"; }
    std::string verifyTicketPath() const override { return "/profileservice/validateserviceticket"; }
    // The production certificate for exactly the production realm (case-sensitive), else the other.
    std::optional<std::string> defaultPublicKeyStringForRealm(std::string_view realm) const override;
};
