// What a device root needs to reach the stand-in: the sign-on library's setting overrides in its
// preference domain and the stand-in's test root among the trusted anchors.
#include "service.h"

#include <foundation/device_root.h>
#include <foundation/preferences.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace testing_signon {
namespace {

using platform::Value;

// The library's preference domain and the override keys it reads.
constexpr const char *kLibraryDomain = "com.corvane.velqin.ds.zenthra.mobile.external";
constexpr const char *kRealmServersKey = "ZTMRealmServers";
constexpr const char *kDefaultCertificatesKey = "ZTMDefaultPublicKeyCertificates";
constexpr const char *kLocalTestHostKey = "ZTMLocalTestEndPointHost";
constexpr const char *kLocalTestPortKey = "ZTMLocalTestEndPointPort";
// Per realm ("<key>-<realm>"): the certificate the library stored after a rotation, and its version.
constexpr const char *kStoredCertificateNameKey = "PublicKeyCertificateNameKey";
constexpr const char *kStoredKeyVersionKey = "ZTMDSKeyVersionKey";

} // namespace

std::string Standin::anchorDevicePath() { return "/Library/Security/Anchors/signon-standin-root.pem"; }

platform::Status Standin::installIntoDeviceRoot() const {
    Value::Dictionary servers;
    // Keys are made per process, so a certificate a former stand-in rotated to cannot open here:
    // the realms go back to the built-in certificates, which name this process's keys.
    std::vector<std::string> forget;
    for (const char *realm :
         {kProductionRealm, kAcceptanceTestRealm, kAcceptanceTestNewRealm, kNewFeaturesDevelopmentRealm}) {
        servers[realm] = realmServerBase();
        forget.push_back(std::string(kStoredCertificateNameKey) + "-" + realm);
        forget.push_back(std::string(kStoredKeyVersionKey) + "-" + realm);
    }
    Value::Dictionary overrides{
        {kLocalTestHostKey, Value("127.0.0.1")},
        {kLocalTestPortKey, Value(static_cast<int64_t>(port()))},
        {kRealmServersKey, Value(std::move(servers))},
        {kDefaultCertificatesKey, Value::dictionary({{"production", key(KeyId::Production).certificateBase64},
                                                     {"other", key(KeyId::Other).certificateBase64}})},
    };
    if (auto status = platform::preferences::setValues(overrides, forget, kLibraryDomain); !status.ok())
        return status;

    auto anchor = platform::device::hostPath(anchorDevicePath());
    if (!anchor.ok())
        return anchor.error();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*anchor).parent_path(), ec);
    std::ofstream out(*anchor, std::ios::trunc);
    out << testRootPEM();
    out.close();
    if (ec || !out)
        return platform::Error::posix(ec ? ec.value() : EIO, "writing the stand-in's trust anchor");
    return {};
}

} // namespace testing_signon
