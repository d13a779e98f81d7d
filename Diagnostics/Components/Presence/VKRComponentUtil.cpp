/*
 * Reads registry properties and turns them into plain bytes or text, searches a registry plane for
 * entries by property value, and exchanges commands with the display controller. The two class
 * readers share classProperty(), which finds the service, reads one property and releases the
 * handle; they differ in the kinds they accept and in cutting to a length. The plane search
 * decides matches through the same size and copy functions that callers can use directly. A panel
 * read is a write followed by two reads on one service handle, each step depending on the one
 * before.
 */
#include "VKRComponentUtil.h"

#include <VKRLogging.h>

#include <foundation/format.h>
#include <foundation/log.h>
#include <foundation/text.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace Diagnostics {

using platform::Value;

namespace {

// The line the conversion helpers print on bad arguments.
void badArguments(int line) {
    platform::log::toStdout(platform::format("FILE: %s, LINE#: %d\n", "VKRComponentUtil.cpp", line));
}

// The first service of a class (narrowed by a name), with the class-property reads' log lines.
registry::Handle classService(const std::string &className, const std::optional<std::string> &name,
                              bool cStyle) {
    // An empty class name ends here, before the registry is asked; 0 is the "no service" answer
    // that classProperty() tests for.
    if (className.empty()) {
        VKRLogf(kVKRLogInfo, cStyle ? "Class %s not found\n" : "Class %@ not found\n", className);
        return 0;
    }
    // The optional name becomes a nested dictionary under kNameMatchKey, which narrows the class
    // match. The cStyle flag changes only the wording of the log lines.
    auto matching = registry::serviceMatching(className);
    if (name)
        matching[registry::kNameMatchKey] = Value::dictionary({{*name, true}});
    registry::Handle service = registry::matchingService(matching);
    if (!service)
        VKRLogf(kVKRLogInfo, cStyle ? "IO service for %s not found\n" : "IO service for %@ not found\n",
                className);
    return service;
}

// The property of that service, with the log line of a missing one.
std::optional<Value> classProperty(const std::string &className, const std::string &property,
                                   const std::optional<std::string> &name, bool cStyle) {
    registry::Handle service = classService(className, name, cStyle);
    if (!service)
        return std::nullopt;
    auto value = registry::entryProperty(service, property);
    // Released before the value is examined, so a missing property follows the same path and leaks
    // no handle.
    registry::release(service);
    if (!value)
        VKRLogf(kVKRLogInfo, "ioreg entry %@ does not exist\n", property);
    return value;
}

} // namespace

VKRComponentUtil &VKRComponentUtil::sharedInstance() {
    // The class has no fields and its readers are static, so this instance carries no state.
    static VKRComponentUtil instance;
    return instance;
}

// Decodes UTF-8 by hand and emits one byte per code point. For example C3 A9 starts with cp 3,
// becomes (3 << 6) | 0x29 = 0xE9 and is stored as E9, while E2 82 AC decodes to 0x20AC, which is
// above 0xFF and becomes '?'.
platform::Data VKRLatin1Bytes(const std::string &text) {
    platform::Data bytes;
    bytes.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The largest lead byte is tested first, since a byte of 0xF0 or more would also pass the
        // two lower tests.
        if (c >= 0xF0)
            n = 4, cp = c & 0x07;
        else if (c >= 0xE0)
            n = 3, cp = c & 0x0F;
        else if (c >= 0xC0)
            n = 2, cp = c & 0x1F;
        // The bound on i + k keeps a sequence cut off at the end of the text from being read past
        // it; i then steps beyond the size and the outer loop ends.
        for (size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        bytes.push_back(cp <= 0xFF ? static_cast<uint8_t>(cp) : static_cast<uint8_t>('?'));
        i += n;
    }
    return bytes;
}

// Accepts data and text only; an integer property is logged as unsupported here, whereas
// getIORegistryClass() converts it. A null className is treated as an empty one and answers none.
std::optional<platform::Data> VKRComponentUtil::getIOregData(const char *className,
                                                             const std::string &property, size_t length,
                                                             const std::optional<std::string> &key) {
    auto value = classProperty(className ? className : "", property, key, true);
    if (!value)
        return std::nullopt;
    platform::Data bytes;
    if (const platform::Data *data = value->asData()) {
        VKRLogf(kVKRLogInfo, "   Got CFData");
        bytes = *data;
    } else if (const std::string *text = value->asText()) {
        VKRLogf(kVKRLogInfo, "   Got CFString");
        bytes = VKRLatin1Bytes(*text);
    } else {
        VKRLogf(kVKRLogInfo, "Unsupported type from ioreg\n");
        return std::nullopt;
    }
    // Only shortens: a shorter property is not padded, so callers must check the size they get
    // back.
    if (bytes.size() > length)
        bytes.resize(length);
    return bytes;
}

std::optional<platform::Data> VKRComponentUtil::getIORegistryClass(const std::string &className,
                                                                   const std::string &property,
                                                                   const std::optional<std::string> &key) {
    auto value = classProperty(className, property, key, false);
    if (!value)
        return std::nullopt;
    if (const platform::Data *data = value->asData())
        return *data;
    if (const std::string *text = value->asText())
        return VKRLatin1Bytes(*text);
    // The value is narrowed to 32 bits and copied in the machine's byte order, so 258 gives 02 01
    // 00 00 on a little-endian processor.
    if (value->isInteger()) {
        auto v = static_cast<int32_t>(
            value->asInt64().value_or(static_cast<int64_t>(value->asUInt64().value_or(0))));
        platform::Data bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    }
    VKRLogf(kVKRLogInfo, "Unsupported type from ioreg\n");
    return std::nullopt;
}

size_t VKRCFValueByteSize(const std::optional<Value> &value) {
    return value ? VKRCFValueByteSize(*value) : 0;
}

// Text is measured in UTF-16 units, not in stored bytes: "é" counts 1 although it takes two bytes
// in UTF-8. Kinds with no byte form, such as dictionaries, give 0, which valueMatches() treats as
// no match.
size_t VKRCFValueByteSize(const Value &value) {
    if (value.isBoolean())
        return 1;
    if (value.isNumber())
        return registry::numberSize(value);
    if (const std::string *text = value.asText())
        return platform::utf16Length(*text);
    if (const platform::Data *data = value.asData())
        return data->size();
    return 0;
}

// On entry *length is the room in the buffer, on success the count of bytes written; on failure it
// is left as it was. An absent value also fails, but without the bad-argument line.
int VKRCFValueCopyBytes(const std::optional<Value> &value, uint8_t *buffer, size_t *length) {
    if (!buffer || !length || *length == 0 || *length < VKRCFValueByteSize(value)) {
        badArguments(__LINE__);
        return 1;
    }
    if (!value)
        return 1;
    size_t size = VKRCFValueByteSize(value);
    if (value->isBoolean()) {
        buffer[0] = *value->asBool() ? 1 : 0;
    } else if (value->kind() == Value::Kind::Real) {
        double d = *value->asDouble();
        std::memcpy(buffer, &d, 8);
    } else if (value->isInteger()) {
        int64_t v =
            value->asInt64() ? *value->asInt64() : static_cast<int64_t>(value->asUInt64().value_or(0));
        // Narrowed to a 32-bit variable first, so that the copy takes the low half of the number
        // whatever the byte order.
        if (size == 4) {
            auto v32 = static_cast<int32_t>(v);
            std::memcpy(buffer, &v32, 4);
        } else {
            std::memcpy(buffer, &v, 8);
        }
    } else if (const std::string *text = value->asText()) {
        // The converted size can differ from the UTF-16 count checked above, so it is measured and
        // checked again. An emoji outside the basic plane counts 2 units but converts to a single
        // '?', and *length becomes 1.
        platform::Data bytes = VKRLatin1Bytes(*text);
        size = bytes.size();
        if (size > *length)
            return 1;
        std::memcpy(buffer, bytes.data(), size);
    } else if (const platform::Data *data = value->asData()) {
        // An empty container may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!data->empty())
            std::memcpy(buffer, data->data(), data->size());
    } else {
        return 1;
    }
    *length = size;
    return 0;
}

namespace {

// Whether a property's value counts in the plane search: an empty value or one that does not convert
// never does; with a value to match, its bytes equal the text and its terminating zero.
bool valueMatches(const Value &found, const char *value, size_t wantedLength) {
    size_t size = VKRCFValueByteSize(found);
    if (size == 0)
        return false;
    // Data is compared in place. A wanted "abc" has a wantedLength of 4, so it matches the bytes
    // 61 62 63 00 but not 61 62 63 alone. With no wanted value, a property that is not empty is
    // enough.
    if (const platform::Data *data = found.asData())
        return !value ||
               (data->size() == wantedLength && std::memcmp(data->data(), value, wantedLength) == 0);
    std::vector<uint8_t> bytes(size);
    size_t length = size;
    if (VKRCFValueCopyBytes(found, bytes.data(), &length) != 0)
        return false;
    return !value || (length == wantedLength && std::memcmp(bytes.data(), value, length) == 0);
}

} // namespace

int VKRRegistryFindEntries(const char *spec, const char *value, registry::Handle *entries, int capacity,
                           int *count) {
    if (!count || !entries || !spec || capacity <= 0) {
        badArguments(__LINE__);
        return 1;
    }
    // The spec is either a bare property name, searched in the device tree plane, or
    // "plane:property", split at the first colon; later colons stay in the property name.
    std::string planeName = registry::kDeviceTreePlane, property = spec;
    if (const char *colon = std::strchr(spec, ':')) {
        planeName.assign(spec, static_cast<size_t>(colon - spec));
        property = colon + 1;
    }
    // Names longer than their slots are refused whole rather than cut.
    if (planeName.size() > 64 || property.size() > 128) {
        badArguments(__LINE__);
        return 1;
    }
    // The extra one counts the terminating zero, which has to be present in the property too.
    size_t wantedLength = value ? std::strlen(value) + 1 : 0;
    // Without read hooks nothing stands between the walk and the entries: one pass over the tree.
    if (!registry::hasReadHooks()) {
        auto kept = registry::searchPlane(
            planeName, property, [&](const Value &found) { return valueMatches(found, value, wantedLength); },
            entries, static_cast<size_t>(capacity));
        if (!kept)
            return static_cast<int>(registry::kBadArgument);
        *count = static_cast<int>(*kept);
        return 0;
    }
    registry::Handle iterator = 0;
    if (registry::KernReturn kr = registry::createPlaneIterator(planeName, iterator);
        kr != registry::kSuccess)
        return kr;
    // Counts the matches, including those that no longer fit. With a capacity of 2 and three
    // matches, this walk stores two handles and reports 3, so a caller must bound its own loop by
    // the capacity as well.
    int found = 0;
    for (;;) {
        if (!registry::iteratorIsValid(iterator))
            registry::iteratorReset(iterator);
        registry::Handle entry = registry::iteratorNext(iterator);
        if (!entry)
            break;
        auto read = registry::entryProperty(entry, property);
        // A matching entry with room left passes to the caller with its handle still held; every
        // other entry is released here.
        if (read && valueMatches(*read, value, wantedLength)) {
            if (found < capacity)
                entries[found] = entry;
            else
                registry::release(entry);
            ++found;
        } else {
            registry::release(entry);
        }
    }
    registry::release(iterator);
    *count = found;
    return 0;
}

// Looks for a substring of the names in /dev, so "tty" is found in "ttyS0". A directory that
// cannot be opened answers 0, the same as no match, and so does a null text.
int VKRDevListContains(const char *text) {
    DIR *listing = ::opendir("/dev");
    if (!listing)
        return 0;
    int found = 0;
    while (struct dirent *item = ::readdir(listing)) {
        char line[2048];
        std::snprintf(line, sizeof line, "%s", item->d_name);
        if (text && std::strstr(line, text)) {
            found = 1;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

void VKRCFValueToText(const std::optional<Value> &value, char *buffer, size_t capacity) {
    if (!buffer || capacity == 0)
        return;
    // Written first, so that an absent value, a kind not handled below or a text that is too long
    // leaves "?" behind.
    std::snprintf(buffer, capacity, "?");
    if (!value)
        return;
    if (const platform::Data *data = value->asData()) {
        // Up to the first zero byte; without one, cut to what fits with its terminator.
        size_t n = 0;
        while (n < data->size() && (*data)[n] != 0 && n + 1 < capacity)
            ++n;
        std::memcpy(buffer, data->data(), n);
        buffer[n] = 0;
    } else if (const std::string *text = value->asText()) {
        // Text that does not fit is refused, unlike data, which is cut. With a capacity of 4, the
        // text "abcd" leaves "?", while the data bytes of "abcd" give "abc".
        if (platform::utf16Length(*text) < capacity)
            std::snprintf(buffer, capacity, "%s", text->c_str());
    } else if (value->isBoolean()) {
        std::snprintf(buffer, capacity, "%d", *value->asBool() ? 1 : 0);
    } else if (value->isNumber()) {
        // The number is printed as an int, so only values in the 32-bit range keep their meaning.
        // One that has no signed 64-bit form gives an empty text, not "?".
        if (auto v = value->asInt64())
            std::snprintf(buffer, capacity, "%d", static_cast<int>(static_cast<long>(*v)));
        else
            buffer[0] = 0;
    }
}

// The command travels as properties set on the service's registry entry, so the result tells only
// how that call went.
registry::KernReturn VKRDisplayCommandWrite(registry::Handle service, const uint8_t *bytes, size_t length) {
    Value::Dictionary command{{"mipi-command", Value(0x23)},
                              {"mipi-send-data", Value(platform::Data(bytes, bytes + length))}};
    return registry::setEntryProperties(service, command);
}

// The buffer works both ways: its *length bytes go out as the request and the reply overwrites
// them. The caller therefore fills in the opening bytes first. Until a reply has arrived, a
// failure leaves the buffer and *length unchanged.
registry::KernReturn VKRDisplayCommandRead(registry::Handle service, uint8_t *buffer, size_t *length) {
    if (!buffer || !length)
        return registry::kBadArgument;
    Value::Dictionary command{{"mipi-command", Value(0x24)},
                              {"mipi-receive-data", Value(platform::Data(buffer, buffer + *length))}};
    if (registry::KernReturn kr = registry::setEntryProperties(service, command); kr != registry::kSuccess)
        return kr;
    // Setting the properties returns no data, so the reply is fetched from the entry's properties
    // under the same key that carried the request.
    Value::Dictionary reply;
    if (registry::KernReturn kr = registry::entryProperties(service, reply); kr != registry::kSuccess)
        return kr;
    auto data = reply.find("mipi-receive-data");
    if (data == reply.end() || !data->second.asData())
        return registry::kBadArgument;
    // A reply longer than the buffer is cut to it, and a shorter one lowers *length.
    size_t n = std::min(*length, data->second.asData()->size());
    std::memcpy(buffer, data->second.asData()->data(), n);
    *length = n;
    return registry::kSuccess;
}

// The chain of conditions runs each command only when the one before it succeeded. Every outcome
// after the service is found reaches the single release at the end, with the answer still empty if
// a step failed.
std::optional<platform::Data> VKRDisplayPanelRead() {
    registry::Handle service =
        registry::matchingService(registry::serviceMatching(kVKRDisplayControllerClass));
    if (!service) {
        platform::log::toSystemLog(platform::log::Level::Error, "Diagnostics",
                                   "Failed to find the CorvaneARMMIPIDSIController instance\n");
        return std::nullopt;
    }
    std::optional<platform::Data> answer;
    const uint8_t select[2] = {0xB2, 0x00};
    uint8_t first[16] = {0xB1, 0x00}, second[16] = {0xD6, 0x00};
    size_t firstLength = sizeof first, secondLength = sizeof second;
    if (auto kr = VKRDisplayCommandWrite(service, select, sizeof select); kr != registry::kSuccess) {
        VKRLogf(kVKRLogInfo, "mipi write failed with %d\n", kr);
    } else if (auto kr1 = VKRDisplayCommandRead(service, first, &firstLength); kr1 != registry::kSuccess) {
        VKRLogf(kVKRLogInfo, "mipi read 1 failed with %d\n", kr1);
    } else {
        // Taken from the first reply to replace byte 0 of the second, so the 12 bytes returned
        // combine both reads: byte 1 of the first, then bytes 1 to 11 of the second.
        uint8_t kept = first[1];
        if (auto kr2 = VKRDisplayCommandRead(service, second, &secondLength); kr2 != registry::kSuccess) {
            VKRLogf(kVKRLogInfo, "mipi read 2 failed with %d\n", kr2);
        } else {
            second[0] = kept;
            answer = platform::Data(second, second + 12);
        }
    }
    registry::release(service);
    return answer;
}

} // namespace Diagnostics
