#include <Stallmon/SDQStallmonExtension.h>

#include <ExtensionsCommon/crash_logs.h>
#include <ExtensionsCommon/internal_install_gate.h>
#include <ExtensionsCommon/preference_switch.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

namespace {

// The any-application domain of the current user on any host.
const SDQPreferenceSwitch &anyApplication() {
    static const SDQPreferenceSwitch domain(platform::preferences::kGlobalDomain);
    return domain;
}

} // namespace

std::shared_ptr<SDQStallmonExtension> SDQStallmonExtension::make() {
    auto extension = std::make_shared<SDQStallmonExtension>();
    extension->setLoggingConsent(false);
    extension->setAllowUserAttachmentSelection(false);
    extension->setKey("StallmonEnabled");
    extension->setPath("/var/mobile/Library/Caches/com.corvane.stallmon");
    return extension;
}

bool SDQStallmonExtension::isLoggingEnabled() { return anyApplication().isOn(key_); }

bool SDQStallmonExtension::canEnableLogging() { return SDQInternalInstallGate(); }

void SDQStallmonExtension::enableLogging() {
    anyApplication().set(key_, platform::Value(true));
    std::string folder = path_.substr(0, path_.rfind('/'));
    if (!folder.empty())
        (void)platform::files::createFolder(folder, true);
    (void)platform::files::writeAtomically(path_, std::string_view());
}

void SDQStallmonExtension::disableLogging() {
    anyApplication().set(key_, platform::Value(false));
    (void)platform::files::removeItem(path_);
}

SDQAttachmentArray SDQStallmonExtension::attachmentsWithParams(const platform::Value &) {
    return SDQAttachmentArrayOf(filesInDir(platform::URL::fileURL(kSDQUserCrashLogFolder, true),
                                           std::string(".*-hang-.*ips"), std::nullopt));
}
