// Records and the records file's form (see appregistry/record.h).
#include <appregistry/record.h>

#include <foundation/files.h>

#include <algorithm>
#include <cctype>

using platform::Value;

namespace appregistry {

namespace {

// A missing key and a value of another kind both give empty text, so callers cannot tell them
// apart.
std::string text(const Value &record, const char *key) {
    const Value *v = record.find(key);
    return v && v->isText() ? *v->asText() : std::string();
}

// Empty text counts as absent here, so a path that is present in a parsed record is never empty.
std::optional<std::string> optionalText(const Value &record, const char *key) {
    const Value *v = record.find(key);
    if (v && v->isText() && !v->asText()->empty())
        return *v->asText();
    return std::nullopt;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts to unsigned char are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool ApplicationRecord::hasBundleOnDisk() const {
    // A record without a path answers false before the file system is asked.
    return bundlePath && platform::files::isFolder(*bundlePath);
}

bool ApplicationRecord::claimsScheme(std::string_view scheme) const {
    // The scheme is compared whole and without its colon: "PREFS" matches a claimed "prefs", while
    // "prefs:" does not.
    return std::any_of(urlSchemes.begin(), urlSchemes.end(),
                       [&](const std::string &claimed) { return sameIgnoringCase(claimed, scheme); });
}

std::optional<ApplicationRecord> parseRecord(std::string identifier, const Value &record) {
    // This is the only check that refuses a record; below, a bad field falls back to its default
    // and the rest is kept.
    if (identifier.empty() || !record.isDictionary())
        return std::nullopt;
    ApplicationRecord out;
    out.identifier = std::move(identifier);
    // The comparison is exact, so a missing kind, "extension" in small letters or an unknown word
    // gives an application.
    out.kind = text(record, keys::kKind) == "Extension" ? RecordKind::Extension : RecordKind::Application;
    out.executable = text(record, keys::kExecutable);
    out.bundlePath = optionalText(record, keys::kBundlePath);
    out.dataContainer = optionalText(record, keys::kDataContainer);
    // Only a boolean counts. A text such as "yes" reads as false, and the record is then taken as
    // installed.
    out.placeholder = record[keys::kPlaceholder].asBool().value_or(false);
    out.bundleVersion = text(record, keys::kBundleVersion);
    out.shortVersion = text(record, keys::kShortVersion);
    // Entries are judged one by one: ["a", 3, ""] gives just "a", and the order of the others is
    // kept.
    if (const Value::Array *schemes = record[keys::kURLSchemes].asArray())
        for (const Value &scheme : *schemes)
            if (scheme.isText() && !scheme.asText()->empty())
                out.urlSchemes.push_back(*scheme.asText());
    out.launchService = text(record, keys::kLaunchService);
    out.applicationType = text(record, keys::kApplicationType);
    if (const Value &item = record[keys::kStoreItemIdentifier]; item.isInteger())
        out.storeItemIdentifier = item.asInt64();
    out.vendorIdentifier = text(record, keys::kVendorIdentifier);
    out.storeCohort = text(record, keys::kStoreCohort);
    if (const Value &entitlements = record[keys::kEntitlements]; entitlements.isDictionary())
        out.entitlements = entitlements;
    out.containingApplication = text(record, keys::kContainingApplication);
    return out;
}

std::vector<ApplicationRecord> parseRecords(const Value &file) {
    std::vector<ApplicationRecord> out;
    if (const Value::Dictionary *records = file.asDictionary())
        for (const auto &[identifier, record] : *records)
            if (auto parsed = parseRecord(identifier, record))
                out.push_back(std::move(*parsed));
    return out;
}

// Writes only what differs from the defaults, which parseRecord puts back on reading. The
// identifier is not included, because it is the key under which the dictionary is stored.
Value ApplicationRecord::toValue() const {
    Value out = Value::dictionary();
    auto setText = [&](const char *key, const std::string &value) {
        if (!value.empty())
            out.set(key, Value(value));
    };
    // An application writes no kind, since parseRecord takes a missing one as Application.
    if (kind == RecordKind::Extension)
        out.set(keys::kKind, "Extension");
    setText(keys::kExecutable, executable);
    if (bundlePath)
        out.set(keys::kBundlePath, *bundlePath);
    if (dataContainer)
        out.set(keys::kDataContainer, *dataContainer);
    if (placeholder)
        out.set(keys::kPlaceholder, true);
    setText(keys::kBundleVersion, bundleVersion);
    setText(keys::kShortVersion, shortVersion);
    if (!urlSchemes.empty()) {
        Value schemes = Value::array();
        for (const auto &scheme : urlSchemes)
            schemes.append(Value(scheme));
        out.set(keys::kURLSchemes, schemes);
    }
    setText(keys::kLaunchService, launchService);
    setText(keys::kApplicationType, applicationType);
    if (storeItemIdentifier)
        out.set(keys::kStoreItemIdentifier, Value(static_cast<long long>(*storeItemIdentifier)));
    setText(keys::kVendorIdentifier, vendorIdentifier);
    setText(keys::kStoreCohort, storeCohort);
    // An empty dictionary is left out and comes back as the field's default, which is also empty.
    if (entitlements.size() > 0)
        out.set(keys::kEntitlements, entitlements);
    setText(keys::kContainingApplication, containingApplication);
    return out;
}

} // namespace appregistry
