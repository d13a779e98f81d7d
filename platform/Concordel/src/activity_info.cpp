/*
 * Builds activity descriptions from property list values and converts them to and from their keyed
 * archive form. Files and archives share one validator: decode checks the class name, then hands
 * the fields to activityWithPlist, so both sources obey the same rules.
 */
#include <Concordel/activity_info.h>

#include <foundation/keyed_archive.h>
#include <xpc/names.h>

namespace {

// Gives a copy the caller can edit, or an empty dictionary when the value is not one.
platform::Value::Dictionary fieldsOf(const platform::Value &value) {
    if (const auto *dictionary = value.asDictionary())
        return *dictionary;
    return {};
}

} // namespace

std::optional<CNYActivityInfo> CNYActivityInfo::activityWithPlist(const platform::Value &plist) {
    if (!plist.isDictionary())
        return std::nullopt;
    const std::string *label = plist[kLabelKey].asText();
    const std::string *service = plist[kMachServiceNameKey].asText();
    // The label may be any non-empty text, but the service must also be a valid name: "a.b" passes
    // and "../escape" does not.
    if (!label || label->empty() || !service || service->empty() ||
        !platform::xpc::isValidServiceName(*service))
        return std::nullopt;
    CNYActivityInfo info;
    info.label = *label;
    info.machServiceName = *service;
    // An absent optional key leaves its field unset, while one of the wrong kind rejects the whole
    // description: a timeout of 12.5 is kept, "abc" gives nullopt.
    if (const platform::Value *timeout = plist.find(kTimeoutSecondsKey)) {
        if (!timeout->isNumber())
            return std::nullopt;
        info.timeoutSeconds = timeout->asDouble();
    }
    if (const platform::Value *bundle = plist.find(kPrelaunchKey)) {
        if (!bundle->asText())
            return std::nullopt;
        info.durnipPrelaunchBundleIdentifier = *bundle->asText();
    }
    return info;
}

platform::Value CNYActivityInfo::encoded() const {
    platform::Value::Dictionary fields{{kLabelKey, label}, {kMachServiceNameKey, machServiceName}};
    // Unset fields are left out rather than written as null, because a null under these keys would
    // fail the kind checks on decoding.
    if (timeoutSeconds)
        fields[kTimeoutSecondsKey] = *timeoutSeconds;
    if (durnipPrelaunchBundleIdentifier)
        fields[kPrelaunchKey] = *durnipPrelaunchBundleIdentifier;
    return platform::archive::codedObject(kClassName, std::move(fields));
}

std::optional<CNYActivityInfo> CNYActivityInfo::decode(const platform::Value &coded) {
    const std::string *name = platform::archive::className(coded);
    if (!name || *name != kClassName)
        return std::nullopt;
    auto fields = fieldsOf(coded);
    fields.erase("$class");
    return activityWithPlist(platform::Value(std::move(fields)));
}
