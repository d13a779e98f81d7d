/*
 * Switches the Bluetooth daemon's logging through two preference keys and hands over its log
 * files. Enabling and disabling both go through setLoggingEnabled, which writes mode and level
 * together; isLoggingEnabled reads the same two keys back, so both sides must agree on the level
 * "Notice". The daemon is signalled after the preferences are synchronised, since it reads them
 * again on the signal.
 */
#include <Bluetooth/SDQBluetoothExtension.h>

#include <Sondex/log.h>
#include <Sondex/utils.h>

#include <foundation/preferences.h>

namespace {

constexpr const char *kLogFiles[] = {"/var/mobile/Library/Logs/Bluetooth/BluetoothHub-latest.log",
                                     "/var/mobile/Library/Logs/Bluetooth/BluetoothLEHub-latest.log",
                                     "/var/mobile/Library/Logs/Bluetooth/BluetoothHub-hci.pklg"};

} // namespace

std::shared_ptr<SDQBluetoothExtension> SDQBluetoothExtension::make() {
    auto extension = std::make_shared<SDQBluetoothExtension>();
    extension->setLoggingConsent(false);
    return extension;
}

bool SDQBluetoothExtension::isLoggingEnabled() {
    const bool mode = domain_.isOn("DiagnosticMode");
    platform::Value levels =
        platform::preferences::copyValue("DefaultLevel", domain_.domain()).value_or(platform::Value());
    // The level sits one dictionary deeper, under a key of the same name: {"DefaultLevel":
    // {"DefaultLevel": "Error", "HCI": "Debug"}} gives "Error". A value that is no dictionary
    // gives an empty level, so logging reads as off.
    std::string level = levels.isDictionary() ? levels["DefaultLevel"].textOr() : std::string();
    SDQLog(kSDQLogDetail, "Bluetooth Logging level: %@ %@ %@", std::string(mode ? "1" : "0"),
           levels.isNull() ? std::string("(null)") : levels.description(), level);
    return mode && level == "Notice";
}

void SDQBluetoothExtension::setLoggingEnabled(bool enabled, const std::string &level) {
    platform::preferences::synchronize(domain_.domain());
    platform::Value current =
        platform::preferences::copyValue("DefaultLevel", domain_.domain()).value_or(platform::Value());
    // Starts from the stored dictionary so that other entries, such as "HCI", outlast the switch.
    platform::Value::Dictionary levels =
        current.isDictionary() ? *current.asDictionary() : platform::Value::Dictionary{};
    levels.insert_or_assign("DefaultLevel", platform::Value(level));
    (void)platform::preferences::setValues(
        {{"DiagnosticMode", platform::Value(enabled)}, {"DefaultLevel", platform::Value(std::move(levels))}},
        {}, domain_.domain());
    platform::preferences::synchronize(domain_.domain());
    signal_USR2("BluetoothHub");
}

SDQAttachmentArray SDQBluetoothExtension::attachmentsWithParams(const platform::Value &) {
    std::vector<SDQAttachmentItemRef> items;
    for (const char *path : kLogFiles)
        if (auto item = SDQAttachmentItem::newAttachmentWithPath(path))
            items.push_back(item);
    return SDQAttachmentArrayOf(items);
}
