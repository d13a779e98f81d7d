// Entries of a source file, read from their property-list form (registry/sources.h).
#include <registry/sources.h>

#include <foundation/error.h>

#include <charconv>

namespace registry {

using platform::Value;

namespace {

// Turns one property-list value into an EntrySpec, calling itself for the values under "children",
// so a whole subtree comes out of a single call. A wrong shape in the class, the properties, the
// children or a method number ends the parse with an error, which names the class once that is
// known. Other keys of an unexpected kind are passed over. An error in a child is returned
// unchanged by its parent, so one bad descendant rejects the whole subtree.
platform::Error malformed(std::string what) {
    return platform::Error::make(platform::kGeneralErrorDomain, 1, "registry entry: " + what);
}

} // namespace

platform::Result<EntrySpec> entryFromValue(const Value &value) {
    const Value::Dictionary *dict = value.asDictionary();
    if (!dict)
        return malformed("not a dictionary");
    EntrySpec spec;
    const Value *cls = value.find("class");
    if (!cls || !cls->asText() || cls->asText()->empty())
        return malformed("no class");
    spec.className = *cls->asText();
    spec.name = value["name"].textOr(spec.className);
    if (const Value *supers = value.find("classes"); supers && supers->asArray()) {
        for (const Value &super : *supers->asArray()) {
            if (super.asText())
                spec.superclasses.push_back(*super.asText());
        }
    }
    // The list replaces the default planes: both flags are cleared first, and each is set again
    // when its plane's name turns up. An empty array thus leaves the entry in neither plane, while
    // a missing key keeps the defaults.
    if (const Value *planes = value.find("planes"); planes && planes->asArray()) {
        spec.inServicePlane = spec.inDeviceTreePlane = false;
        for (const Value &plane : *planes->asArray()) {
            spec.inServicePlane = spec.inServicePlane || plane.textOr() == kServicePlane;
            spec.inDeviceTreePlane = spec.inDeviceTreePlane || plane.textOr() == kDeviceTreePlane;
        }
    }
    if (const Value *props = value.find("properties")) {
        if (!props->asDictionary())
            return malformed(spec.className + ": properties not a dictionary");
        spec.properties = *props->asDictionary();
    }
    if (const Value *connection = value.find("connection"); connection && connection->asDictionary()) {
        // Without "types" the list holds the single type 0, but an empty "types" array leaves it
        // present and empty.
        spec.connectionTypes.emplace();
        if (const Value *types = connection->find("types"); types && types->asArray()) {
            for (const Value &type : *types->asArray())
                spec.connectionTypes->push_back(static_cast<uint32_t>(type.asInt64().value_or(0)));
        } else {
            spec.connectionTypes->push_back(0);
        }
        if (const Value *methods = connection->find("methods"); methods && methods->asDictionary()) {
            for (const auto &[selector, answer] : *methods->asDictionary()) {
                uint32_t number = 0;
                auto [end, ec] = std::from_chars(selector.data(), selector.data() + selector.size(), number);
                // The whole key must be a decimal number that fits 32 bits: "12" is taken, while
                // "12a", "-1" and "" are refused.
                if (ec != std::errc() || end != selector.data() + selector.size())
                    return malformed(spec.className + ": method " + selector);
                spec.methods[number] = static_cast<KernReturn>(answer.asInt64().value_or(kError));
            }
        }
    }
    if (const Value *children = value.find("children")) {
        if (!children->asArray())
            return malformed(spec.className + ": children not an array");
        for (const Value &child : *children->asArray()) {
            auto childSpec = entryFromValue(child);
            if (!childSpec)
                return childSpec.error();
            spec.children.push_back(std::move(childSpec.value()));
        }
    }
    return spec;
}

} // namespace registry
