// ZTFPrincipal: parts, the cached principal string, equality and the archive forms.
#include "ZTFPrincipal.h"

#include <foundation/keyed_archive.h>

#include <functional>

using platform::Value;

namespace {

// Names the derived string both in change announcements and in valueForKey; observers depend on
// the two being the same key.
const char *kPrincipalStringKey = "principalString";

std::string replaceAll(std::string text, char from, char to) {
    for (char &c : text)
        if (c == from)
            c = to;
    return text;
}

// Absent and non-text values both become none, so a decoder treats a badly typed part as a missing
// one.
std::optional<std::string> textOf(const Value *value) {
    if (value == nullptr || !value->isText())
        return std::nullopt;
    return *value->asText();
}

Value valueOf(const std::optional<std::string> &text) { return text ? Value(*text) : Value::null(); }

} // namespace

// Frees '@' to be the separator in the principal string: "jo doe@x" becomes "jo#doe%x". Each
// character is replaced by one other, so the length stays the same.
std::string ZTFPrincipal::escapeUserName(std::string_view userName) {
    return replaceAll(replaceAll(std::string(userName), ' ', '#'), '@', '%');
}

std::string ZTFPrincipal::unescapeUserName(std::string_view escaped) {
    return replaceAll(replaceAll(std::string(escaped), '#', ' '), '%', '@');
}

std::shared_ptr<ZTFPrincipal> ZTFPrincipal::principalWithUserName(std::optional<std::string_view> userName,
                                                                  std::optional<std::string_view> realm) {
    auto principal = std::make_shared<ZTFPrincipal>();
    principal->setUserName(userName);
    principal->setRealm(realm);
    return principal;
}

// Never returns null. Text that setPrincipalString rejects leaves a principal with neither part
// set.
std::shared_ptr<ZTFPrincipal>
ZTFPrincipal::principalWithPrincipalString(std::optional<std::string_view> text) {
    auto principal = std::make_shared<ZTFPrincipal>();
    principal->setPrincipalString(text);
    return principal;
}

std::optional<std::string> ZTFPrincipal::userName() const {
    std::lock_guard lock(mutex_);
    return userName_;
}

std::optional<std::string> ZTFPrincipal::realm() const {
    std::lock_guard lock(mutex_);
    return realm_;
}

// The caller must hold mutex_. An empty value is stored as none, so "no part" has a single form.
// The cached string is dropped only on a real change, and the result tells the caller whether to
// announce it.
bool ZTFPrincipal::storePart(std::optional<std::string> &part, std::optional<std::string_view> value) {
    std::optional<std::string> stored;
    if (value && !value->empty())
        stored = std::string(*value);
    if (stored == part)
        return false;
    part = std::move(stored);
    cachedPrincipalString_.reset();
    return true;
}

// The setters call this once mutex_ is released, so observers' code does not run under the lock.
void ZTFPrincipal::announceCacheDrop() {
    willChange(kPrincipalStringKey);
    didChange(kPrincipalStringKey);
}

void ZTFPrincipal::setUserName(std::optional<std::string_view> userName) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        changed = storePart(userName_, userName);
    }
    if (changed)
        announceCacheDrop();
}

void ZTFPrincipal::setRealm(std::optional<std::string_view> realm) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        changed = storePart(realm_, realm);
    }
    if (changed)
        announceCacheDrop();
}

// Built on first use and kept until storePart drops it; "jo doe" in realm "R" gives "jo#doe@R".
// While either part is missing the answer is none.
std::optional<std::string> ZTFPrincipal::principalString() const {
    std::lock_guard lock(mutex_);
    if (!cachedPrincipalString_ && userName_ && realm_)
        cachedPrincipalString_ = escapeUserName(*userName_) + "@" + *realm_;
    return cachedPrincipalString_;
}

// None clears both parts, and text equal to the current string does nothing. Otherwise exactly one
// '@' is required; other text is ignored and the parts stay as they were. "jo#doe@R" sets "jo doe"
// and "R", with one announcement for both.
void ZTFPrincipal::setPrincipalString(std::optional<std::string_view> text) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (!text) {
            changed = storePart(userName_, std::nullopt);
            // storePart stands left of || so that it always runs; with the operands swapped, a
            // changed user name would short-circuit it and leave the old realm in place.
            changed = storePart(realm_, std::nullopt) || changed;
        } else if (principalString() != std::optional<std::string>(std::string(*text))) {
            size_t at = text->find('@');
            if (at == std::string_view::npos || text->find('@', at + 1) != std::string_view::npos)
                return;
            changed = storePart(userName_, unescapeUserName(text->substr(0, at)));
            changed = storePart(realm_, text->substr(at + 1)) || changed;
        }
    }
    if (changed)
        announceCacheDrop();
}

std::string ZTFPrincipal::description() const {
    // principalString locks mutex_ again on this thread, as it does within setPrincipalString, so
    // the mutex has to stay recursive.
    std::lock_guard lock(mutex_);
    if (auto text = principalString())
        return *text;
    // Reached only with a part missing: user "jo" without a realm reads "jo@<NULL>".
    return (userName_ ? escapeUserName(*userName_) : std::string("<NULL>")) + "@" +
           (realm_ ? *realm_ : std::string("<NULL>"));
}

bool ZTFPrincipal::isEqual(const ZTFPrincipal *other) const {
    if (other == this)
        return true;
    if (other == nullptr)
        return false;
    // The other principal is read before this one is locked. Holding both locks at once could
    // deadlock when two threads compare the same pair in opposite order.
    std::optional<std::string> otherUser = other->userName(), otherRealm = other->realm();
    std::lock_guard lock(mutex_);
    // Incomplete principals equal only themselves, even when their parts match.
    return userName_ && realm_ && userName_ == otherUser && realm_ == otherRealm;
}

// Equal principals have equal parts and so the same string and hash. Incomplete ones all hash to
// 0.
size_t ZTFPrincipal::hash() const {
    auto text = principalString();
    return text ? std::hash<std::string>{}(*text) : 0;
}

std::shared_ptr<ZTFPrincipal> ZTFPrincipal::copy() const {
    // Held across both reads so that the copy cannot pair an old user name with a new realm.
    std::lock_guard lock(mutex_);
    return principalWithUserName(userName_, realm_);
}

// A missing part is left out of the fields, which initWithCoder reads back as none.
Value ZTFPrincipal::encodeWithCoder() const {
    std::lock_guard lock(mutex_);
    Value::Dictionary fields;
    if (userName_)
        fields[kZTFPrincipalArchiveKeyName] = Value(*userName_);
    if (realm_)
        fields[kZTFPrincipalArchiveKeyRealm] = Value(*realm_);
    return platform::archive::codedObject(kZTFPrincipalClassName, std::move(fields));
}

std::shared_ptr<ZTFPrincipal> ZTFPrincipal::initWithCoder(const Value &coded) {
    const std::string *name = platform::archive::className(coded);
    if (name == nullptr || *name != kZTFPrincipalClassName)
        return nullptr;
    return principalWithUserName(textOf(coded.find(kZTFPrincipalArchiveKeyName)),
                                 textOf(coded.find(kZTFPrincipalArchiveKeyRealm)));
}

// Always two items, user name first, with null holding the place of a missing part;
// initSequentially insists on that count and order.
Value::Array ZTFPrincipal::encodeSequentially() const {
    std::lock_guard lock(mutex_);
    return {valueOf(userName_), valueOf(realm_)};
}

std::shared_ptr<ZTFPrincipal> ZTFPrincipal::initSequentially(const Value::Array &items) {
    if (items.size() != 2)
        return nullptr;
    return principalWithUserName(textOf(&items[0]), textOf(&items[1]));
}

Value ZTFPrincipal::valueForKey(const std::string &key) const {
    if (key == kPrincipalStringKey)
        return valueOf(principalString());
    if (key == "userName")
        return valueOf(userName());
    if (key == "realm")
        return valueOf(realm());
    return Observable::valueForKey(key);
}
