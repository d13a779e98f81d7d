#include "device_setup.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>

#include <SondexStandins/installer.h>
#include <SondexStandins/processes.h>
#include <Zenthra/ZTMDeploymentKeys.h>

#include <foundation/bundle.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/json.h>
#include <foundation/log.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/process.h>
#include <foundation/user_defaults.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

using platform::Value;

// The feedback application's bundle inside the root, where the application looks first: its
// resources and deployment settings live there.
constexpr const char *kBundleDevicePath = "/Applications/Plumora.app";
// The application's defaults domain: it runs without a main bundle, so its program name.
constexpr const char *kApplicationDefaultsSuite = "Plumora";

platform::Status writeDeviceFile(const std::string &devicePath, std::string_view text) {
    auto folder = devicePath.substr(0, devicePath.rfind('/'));
    PLATFORM_TRY(platform::files::createFolder(folder, true));
    return platform::files::writeAtomically(devicePath, text);
}

platform::Status writeSystemVersion() {
    return writeDeviceFile(
        platform::process::kSystemVersionPath,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductName</key><string>Wrist "
        "Phone OS</string><key>ProductVersion</key><string>10.3</string>"
        "<key>ProductBuildVersion</key><string>14E277</string></dict></plist>");
}

} // namespace

platform::Result<std::string> makeDeviceRoot() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plumora-demo-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return platform::Error::posix(errno, "making the device root");
    std::string root = pattern;
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    PLATFORM_TRY(platform::device::prepareLayout());
    for (const char *folder : {"/tmp", "/var/mobile"}) {
        auto host = platform::device::hostPath(folder);
        if (!host.ok())
            return host.error();
        std::error_code ignored;
        std::filesystem::create_directories(*host, ignored);
    }
    ::setenv("TMPDIR", platform::device::hostPath("/tmp")->c_str(), 1);
    ::setenv("HOME", platform::device::hostPath("/var/mobile")->c_str(), 1);
    PLATFORM_TRY(writeSystemVersion());
    return root;
}

void removeDeviceRoot(const std::string &root) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

testing_signon::Account demoSignOnAccount() {
    testing_signon::Account account = testing_signon::demoAccount();
    account.realm = PLRSharedConstants::DSAuthRequestRealm();
    return account;
}

platform::Result<std::vector<std::string>> writeSettings(const testing_portal::PortalStandin &portal,
                                                         const testing_signon::Standin &signon) {
    std::vector<std::string> lines;
    // The demo's own libraries read its defaults; the application reads those of its program name.
    platform::UserDefaults application(kApplicationDefaultsSuite);
    for (platform::UserDefaults *defaults : {&platform::UserDefaults::standard(), &application}) {
        defaults->setObject(PLREnvironmentKey, Value("development"));
        defaults->setObject(PLRDevelopmentHostKey, Value(portal.portalBase()));
        if (!defaults->synchronize())
            return platform::Error::make("PlumoraDemo", 1, "the defaults could not be written");
    }
    lines.push_back(platform::format("defaults \"%@\" = \"development\"", PLREnvironmentKey));
    lines.push_back(platform::format("defaults \"%@\" = \"%@\"", PLRDevelopmentHostKey, portal.portalBase()));

    // The application is installed on the device as a copy of its resources; its deployment
    // settings go into that copy.
    auto bundle = platform::device::hostPath(kBundleDevicePath);
    if (!bundle.ok())
        return bundle.error();
    std::error_code copyError;
    std::filesystem::create_directories(*bundle, copyError);
    std::filesystem::copy(PLUMORA_RESOURCES_SOURCE, *bundle,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          copyError);
    if (copyError)
        return platform::Error::posix(copyError.value(), "installing the application's resources");
    lines.push_back(platform::format("%@: the application's resources", kBundleDevicePath));

    // The filer token comes from the staging host, the archive goes to the test submissions host.
    Value deployment = Value::dictionary({{"StagingPortalURL", Value(portal.hostRoot())},
                                          {"TestSubmissionsURL", Value(portal.submissionsRoot())}});
    auto plist = platform::plist::writeXML(deployment);
    if (!plist.ok())
        return plist.error();
    std::string deploymentPath = std::string(kBundleDevicePath) + "/PLRDeployment.plist";
    PLATFORM_TRY(writeDeviceFile(deploymentPath, *plist));
    PLRSetApplicationBundle(platform::Bundle::atPath(*bundle));
    lines.push_back(platform::format("%@: StagingPortalURL %@, TestSubmissionsURL %@", deploymentPath,
                                     portal.hostRoot(), portal.submissionsRoot()));

    // The sign-on library reaches the stand-in as a realm server over TLS under the run's own root;
    // its local-test switch stays off.
    PLATFORM_TRY(signon.installIntoDeviceRoot());
    std::string realm = PLRSharedConstants::DSAuthRequestRealm();
    Value::Dictionary servers;
    if (auto current = platform::preferences::copyValue(kZTMRealmServersKey, kZTFLogPreferencesAppID);
        current && current->isDictionary())
        servers = *current->asDictionary();
    servers[realm] = Value(signon.realmServerBase());
    PLATFORM_TRY(platform::preferences::setValue(kZTMRealmServersKey, Value(std::move(servers)),
                                                 kZTFLogPreferencesAppID));
    lines.push_back(
        platform::format("sign-on realm %@ at https://%@, service certificates and test root installed",
                         realm, signon.realmServerBase()));
    lines.push_back("trust: the sign-on stand-in's TLS root in /Library/Security/Anchors/");
    return lines;
}

platform::Result<std::vector<std::string>> registerExtensions(const std::vector<std::string> &programs) {
    // The real extension programs of this build, started by the root's launcher for the
    // application, which holds the host's entitlement; a few records give the system-log one a
    // system log to write out.
    for (const auto &record : kDemoSystemLogRecords)
        platform::log::toSystemLog(platform::log::Level::Notice, "plumora-demo", record);
    sondex_standins::Installation installation;
    installation.buildDir = std::filesystem::path(PLUMORA_PROGRAM).parent_path().parent_path().string();
    installation.extensions = programs;
    installation.hosts = {PLUMORA_PROGRAM};
    PLATFORM_TRY(sondex_standins::install(installation));
    static auto *processes = new sondex_standins::Processes(installation.buildDir);
    std::string why;
    if (!processes->startLauncher(&why))
        return platform::Error::posix(ECHILD, "xpclaunch: " + why);
    // Ended with the run, as the application is.
    std::atexit([] { processes->stop(); });
    std::vector<std::string> lines;
    for (const auto &program : programs)
        lines.push_back(platform::format(
            "com.corvane.Sondex.%@: the %@ program, started by xpclaunch on demand", program, program));
    return lines;
}
