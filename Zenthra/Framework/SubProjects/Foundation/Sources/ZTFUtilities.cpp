// Preferences and system conveniences: the readings and guarded reads of ZTFUtilities.h, on the
// platform's preference service, accounts and property-list reader.
#include "ZTFUtilities.h"

#include "ZTFLog.h"

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/process.h>
#include <foundation/text.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using platform::Value;
namespace preferences = platform::preferences;

namespace {

// Reads preference values from the platform service or straight from a property list, and converts
// them from loose types to booleans, integers, doubles and strings. The typed preference getters
// go through ZTFPreferencesCopyValue, which chooses the source by the home-access flag and falls
// back to the caller's defaults before a kind check or conversion is applied. The rest covers C
// strings, hexadecimal text, home folders, process names and the packed system version. Two
// process-wide atomics are the shared state: the access flag and the kept version number. Failures
// come back as nullopt, null, false or 0, and some are also logged.
std::atomic<bool> homedirAccess{true};
// Zero doubles as "nothing kept yet". Threads that race on the first use may each read the plist
// and store their result, which needs no lock because the number is written whole.
std::atomic<uint32_t> keptSystemVersion{0};

// The integer of a text's leading digits, as C's atoi reads it (blanks, a sign, digits).
int64_t leadingInteger(std::string_view text) {
    size_t i = 0;
    // The cast to unsigned char matters: the character functions are undefined for negative
    // values, which a plain char holding a non-ASCII byte can be.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    // At most one sign is taken, so "-12abc" gives -12, while "+-5" stops at the second sign and
    // gives 0.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Stops before the next digit could overflow: at or below this bound, value * 10 + 9 still
        // fits in 64 bits. Digits past that point are dropped and the value read so far is
        // returned.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10)
            break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Reads the number a text starts with and ignores what follows, so "1.5x" gives 1.5. It takes a
// std::string because strtod needs a terminating NUL, which a string_view does not promise.
std::optional<double> decimalNumber(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // strtod returns 0 both for "0" and for text it cannot read; only an end pointer still at the
    // start tells the two apart.
    if (end == text.c_str())
        return std::nullopt;
    return d;
}

bool isNamedUser(const ZTFUser &user) { return user.kind == ZTFUser::Kind::Named; }

} // namespace

// Words are tried before numbers, ignoring case and outer blanks. Of the numeric texts only "0"
// means false: "2" and "-1.5" give true through decimalNumber, while "0.0" matches no word, reads
// as zero and ends as nullopt, as "maybe" does.
std::optional<bool> ZTFStringGetBooleanValue(std::string_view text) {
    std::string trimmed = platform::trimWhitespace(text);
    for (const char *word : {"NO", "FALSE", "0"})
        if (platform::equalsIgnoringCase(trimmed, word))
            return false;
    for (const char *word : {"YES", "TRUE"})
        if (platform::equalsIgnoringCase(trimmed, word))
            return true;
    auto number = decimalNumber(trimmed);
    if (number && *number != 0)
        return true;
    return std::nullopt;
}

std::optional<bool> ZTFNumberGetBooleanValue(const Value &number) {
    auto d = number.asDouble();
    if (!d)
        return std::nullopt;
    return *d != 0;
}

// Dispatches on the kind of the value. Only numbers and texts can end as nullopt; a null pointer
// and the remaining kinds, such as arrays and dictionaries, count as a definite false.
std::optional<bool> ZTFGetBooleanValue(const Value *value) {
    if (value == nullptr)
        return false;
    if (value->isBoolean())
        return value->asBool();
    if (value->isNumber())
        return ZTFNumberGetBooleanValue(*value);
    if (const std::string *text = value->asText())
        return ZTFStringGetBooleanValue(*text);
    return false;
}

// Tries the exact integer reading first, then a real, then text. *out is written only when the
// result is true, so a caller's preset value survives a failure.
bool ZTFConvertCFTypeToInteger(const Value &value, int64_t *out) {
    if (out == nullptr)
        return false;
    if (value.isBoolean())
        return false; // a yes/no is no number here
    if (auto i = value.asInt64()) {
        *out = *i;
        return true;
    }
    if (value.kind() == Value::Kind::Real) {
        double d = *value.asDouble();
        // Casting a double outside the int64_t range is undefined, so NaN, infinities and
        // magnitudes from 9.2e18 up, just under 2^63, are refused. Anything else is cut toward
        // zero: 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return false;
        *out = static_cast<int64_t>(d);
        return true;
    }
    // Text succeeds whatever it holds: "12abc" gives 12 and "abc" gives 0, both with a true
    // result.
    if (const std::string *text = value.asText()) {
        *out = leadingInteger(*text);
        return true;
    }
    return false;
}

char *ZTFStringConvertToCString(std::optional<std::string_view> text, ZTFStringEncoding encoding,
                                bool *mustFree) {
    if (!text)
        return nullptr;
    // calloc zeroes the extra byte, and that byte is the terminator; the branches below copy only
    // the characters and rely on it.
    auto allocate = [](size_t bytes) { return static_cast<char *>(std::calloc(bytes + 1, 1)); };
    // The flag tells the caller it owns what it got, so it is set only with a string handed out.
    auto handOut = [&](char *buffer) {
        if (buffer && mustFree)
            *mustFree = true;
        return buffer;
    };
    if (encoding == ZTFStringEncoding::UTF8) {
        // The text's own bytes, as they are.
        char *copy = allocate(text->size());
        // An empty UTF-8 text still gets a one-byte buffer holding just the terminator, unlike the
        // other encodings.
        if (copy)
            std::memcpy(copy, text->data(), text->size());
        return handOut(copy);
    }
    // One byte a character at most; an empty text needs no buffer and gets none.
    std::u16string units = platform::toUTF16(*text);
    if (units.empty())
        return nullptr;
    char *buffer = allocate(units.size());
    if (!buffer)
        return nullptr;
    char16_t limit = encoding == ZTFStringEncoding::ASCII ? 0x7F : 0xFF;
    for (size_t i = 0; i < units.size(); ++i) {
        // Works on UTF-16 units, so a character beyond the first plane fails through its
        // surrogates, which lie above both limits. U+00E9 fits Latin-1 as the byte 0xE9 but
        // exceeds the ASCII limit. An embedded NUL is refused too, since it would end the C string
        // early.
        if (units[i] > limit || units[i] == 0) {
            std::free(buffer); // a character the encoding cannot hold: nothing half converted
            return nullptr;
        }
        buffer[i] = static_cast<char>(units[i]);
    }
    return handOut(buffer);
}

// Turns "0AFF" into the bytes 0x0A and 0xFF. An empty text has an even length and gives empty
// data, not nullopt.
std::optional<platform::Data> ZTFDataCreateFromByteString(std::optional<std::string_view> text) {
    if (!text || text->size() % 2 != 0)
        return std::nullopt;
    platform::Data bytes;
    bytes.reserve(text->size() / 2);
    for (size_t i = 0; i < text->size(); i += 2) {
        // The closing zero keeps strtol from reading past the two characters of this pair.
        char pair[3] = {(*text)[i], (*text)[i + 1], 0};
        bytes.push_back(static_cast<uint8_t>(std::strtol(pair, nullptr, 16) & 0xFF));
    }
    return bytes;
}

// Writes the high half of the byte first, so 0x0A becomes "0A" and ZTFDataCreateFromByteString
// reads the text back to the same bytes.
std::string ZTFDataCreateByteString(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2);
    for (uint8_t b : data) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

bool ZTFGetHomedirAccess() { return homedirAccess.load(); }
void ZTFSetHomedirAccess(bool access) { homedirAccess.store(access); }

std::optional<std::string> ZTFCopyHomeDirectoryURLForUser(std::optional<std::string_view> userName) {
    std::optional<platform::process::Account> account;
    if (userName) {
        if (!platform::isValidUTF8(*userName)) {
            ZTF_LOG_ERROR("Failed to convert user name '%@' to UTF8 string.", std::string(*userName));
            return std::nullopt;
        }
        account = platform::process::account(*userName);
    } else {
        account = platform::process::currentAccount();
    }
    if (!account || account->home.empty())
        return std::nullopt;
    return account->home;
}

// Only a "~" in first place is replaced, with the current user's home: if that is "/home/me",
// "~/x" becomes "/home/me/x", the slash coming from the path itself. Other paths, and any path
// when no home is found, come back unchanged.
std::optional<std::string> ZTFStringCreateCopyExpandingTildeInPath(std::optional<std::string_view> path) {
    if (!path)
        return std::nullopt;
    if (path->empty() || path->front() != '~')
        return std::string(*path);
    auto home = ZTFCopyHomeDirectoryURLForUser(std::nullopt);
    if (!home)
        return std::string(*path);
    return *home + std::string(path->substr(1));
}

std::string ZTFPreferencesCopyPreferencesFilePath(std::string_view domain, const ZTFUser &user,
                                                  const ZTFHost &host) {
    return preferences::filePath(domain, user, host);
}

// errorText is filled for an empty path and for a parse failure only. An unreadable file or a root
// that is not a dictionary gives nullopt and leaves it untouched, so callers must judge by the
// result.
std::optional<Value> ZTFPreferencesCopyDictionaryWithContentsOfFile(std::string_view path,
                                                                    std::string *errorText) {
    if (path.empty()) {
        if (errorText)
            *errorText = platform::format("Failed to create CFURL with path %@.", std::string(path));
        return std::nullopt;
    }
    auto bytes = platform::files::readFile(path);
    if (!bytes)
        return std::nullopt;
    auto parsed = platform::plist::readValue(*bytes);
    if (!parsed) {
        if (errorText)
            *errorText = parsed.error().localizedDescription();
        return std::nullopt;
    }
    if (!parsed->isDictionary())
        return std::nullopt;
    // The move avoids copying the whole dictionary, because *parsed on its own is an lvalue.
    return std::move(*parsed);
}

std::optional<Value> ZTFPreferencesCopyValueDirectlyFromFile(std::string_view folder, std::string_view key,
                                                             std::string_view domain) {
    std::string path = std::string(folder) + "/" + std::string(domain) + ".plist";
    auto dictionary = ZTFPreferencesCopyDictionaryWithContentsOfFile(path, nullptr);
    if (!dictionary)
        return std::nullopt;
    if (const Value *v = dictionary->find(key))
        return *v;
    return std::nullopt;
}

// Defaults stand in only for a missing value and are consulted whichever source was tried. With
// home access off, any user marker other than Any skips reading altogether and goes straight to
// the defaults.
std::optional<Value> ZTFPreferencesCopyValue(std::string_view key, std::string_view domain,
                                             const ZTFUser &user, const ZTFHost &host,
                                             const Value *defaults) {
    std::optional<Value> value;
    if (ZTFGetHomedirAccess()) {
        value = preferences::copyValue(key, domain, user, host);
        // A caller may name the very user it runs as; asking again with the current-user marker
        // finds a value that the service returns only under that marker.
        if (!value && isNamedUser(user) && user.name == platform::process::currentUserName())
            value = preferences::copyValue(key, domain, ZTFUser::current(), host);
    } else if (user.kind == ZTFUser::Kind::Any) {
        value = ZTFPreferencesCopyValueDirectlyFromFile("/Library/Preferences", key, domain);
    }
    if (!value && defaults != nullptr) {
        if (const Value *fallback = defaults->find(key))
            value = *fallback;
    }
    return value;
}

namespace {

// The kind is checked after the defaults have been applied. A stored value of the wrong kind
// therefore hides the default: with a text stored and an array asked for, the result is nullopt
// even if the defaults hold an array.
std::optional<Value> copyOfKind(Value::Kind kind, std::string_view key, std::string_view domain,
                                const ZTFUser &user, const ZTFHost &host, const Value *defaults) {
    auto value = ZTFPreferencesCopyValue(key, domain, user, host, defaults);
    if (!value || value->kind() != kind)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Value> ZTFPreferencesCopyArray(std::string_view key, std::string_view domain,
                                             const ZTFUser &user, const ZTFHost &host,
                                             const Value *defaults) {
    return copyOfKind(Value::Kind::Array, key, domain, user, host, defaults);
}

std::optional<Value> ZTFPreferencesCopyDictionary(std::string_view key, std::string_view domain,
                                                  const ZTFUser &user, const ZTFHost &host,
                                                  const Value *defaults) {
    return copyOfKind(Value::Kind::Dictionary, key, domain, user, host, defaults);
}

std::optional<std::string> ZTFPreferencesCopyString(std::string_view key, std::string_view domain,
                                                    const ZTFUser &user, const ZTFHost &host,
                                                    const Value *defaults) {
    auto value = copyOfKind(Value::Kind::Text, key, domain, user, host, defaults);
    if (!value)
        return std::nullopt;
    // The dereference relies on copyOfKind having let only the Text kind through.
    return *value->asText();
}

// Returns whether a value was found and read, while the boolean itself goes to *out. A stored
// array therefore gives true with *out set to false, and the text "maybe" gives false with *out
// untouched.
bool ZTFPreferencesGetBooleanValue(std::string_view key, std::string_view domain, const ZTFUser &user,
                                   const ZTFHost &host, const Value *defaults, bool *out) {
    auto value = ZTFPreferencesCopyValue(key, domain, user, host, defaults);
    if (!value || out == nullptr)
        return false;
    auto b = ZTFGetBooleanValue(&*value);
    if (!b)
        return false;
    *out = *b;
    return true;
}

bool ZTFPreferencesGetIntegerValue(std::string_view key, std::string_view domain, const ZTFUser &user,
                                   const ZTFHost &host, const Value *defaults, int64_t *out) {
    auto value = ZTFPreferencesCopyValue(key, domain, user, host, defaults);
    // A null out needs no check here because the conversion refuses it.
    return value && ZTFConvertCFTypeToInteger(*value, out);
}

bool ZTFPreferencesGetDoubleValue(std::string_view key, std::string_view domain, const ZTFUser &user,
                                  const ZTFHost &host, const Value *defaults, double *out) {
    auto value = ZTFPreferencesCopyValue(key, domain, user, host, defaults);
    if (!value || out == nullptr)
        return false;
    std::optional<double> d;
    // Text is trimmed and then read by its leading number, so " 2.5ms" gives 2.5; text with no
    // number at its start fails.
    if (value->isNumber())
        d = value->asDouble();
    else if (const std::string *text = value->asText())
        d = decimalNumber(platform::trimWhitespace(*text));
    if (!d)
        return false;
    *out = *d;
    return true;
}

// Synchronizing goes through the preference service, so with home access off it is refused before
// the service is called.
bool ZTFPreferencesSynchronize(std::string_view domain, const ZTFUser &user, const ZTFHost &host) {
    if (!ZTFGetHomedirAccess())
        return false;
    return preferences::synchronize(domain, user, host);
}

std::optional<std::string> ZTFCopyHostUUIDString() { return std::nullopt; }

std::optional<Value> ZTFCopySystemVersionDictionary() {
    auto bytes = platform::files::readFile(kZTFSystemVersionPlistPath);
    if (!bytes) {
        ZTF_LOG_ERROR("Failed to read SystemVersion.plist. CFReadStreamOpen fails.");
        return std::nullopt;
    }
    auto parsed = platform::plist::readValue(*bytes);
    if (!parsed) {
        ZTF_LOG_ERROR("Failed to read SystemVersion.plist. CFPropertyListCreateFromStream fails: %@.",
                      parsed.error().localizedDescription());
        return std::nullopt;
    }
    if (!parsed->isDictionary())
        return std::nullopt;
    return std::move(*parsed);
}

// Packs up to three dotted parts into one number. "10.15.7" gives 655360 | 3840 | 7 = 659207, and
// "10.15" gives 659200 because the missing part stays 0.
uint32_t ZTFSystemVersion() {
    if (uint32_t kept = keptSystemVersion.load())
        return kept;
    auto dictionary = ZTFCopySystemVersionDictionary();
    if (!dictionary)
        return 0;
    const Value *version = dictionary->find("ProductVersion");
    if (version == nullptr) {
        ZTF_LOG_ERROR("Failed to get system version. SystemVersion.plist doesn't contain ProductVersion.");
        return 0;
    }
    const std::string *text = version->asText();
    if (text == nullptr) {
        ZTF_LOG_ERROR(
            "Failed to get system version. Failed to create substring from ProductVersion string %@.",
            *version);
        return 0;
    }
    uint32_t parts[3] = {0, 0, 0};
    size_t start = 0;
    // A fourth part is never looked at, and a trailing dot yields an empty part that reads as 0.
    for (int i = 0; i < 3 && start <= text->size(); ++i) {
        size_t dot = text->find('.', start);
        std::string_view part =
            std::string_view(*text).substr(start, dot == std::string::npos ? dot : dot - start);
        // leadingInteger drops a suffix, so a part such as "4b2" counts as 4.
        parts[i] = static_cast<uint32_t>(leadingInteger(part));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Bitwise OR, as the stored format was always built: a field of 256 or more runs into the next.
    uint32_t number = (parts[0] * 65536u) | (parts[1] * 256u) | parts[2];
    // The failure paths return earlier and leave the kept number at zero, which is what makes the
    // next call try again.
    keptSystemVersion.store(number);
    return number;
}

std::optional<std::string> ZTFCopySystemVersionString() { return std::nullopt; }
std::optional<std::string> ZTFCopySystemVersionDictionaryProductName() { return std::nullopt; }

std::optional<std::string> ZTFCopyProcessNameForPID(pid_t pid) {
    auto name = platform::process::nameForPid(pid);
    if (!name)
        return std::nullopt;
    constexpr size_t kCommandNameLimit = 16;
    // Longer names are shortened to their first 16 bytes, so compare against a name cut the same
    // way.
    if (name->size() > kCommandNameLimit)
        name->resize(kCommandNameLimit);
    return name;
}

void ZTFSystemVersionResetForTesting() { keptSystemVersion.store(0); }
