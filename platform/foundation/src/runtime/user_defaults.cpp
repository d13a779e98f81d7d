// UserDefaults over the preference store: the domain's value, then the global domain's, then the
// registered defaults. Typed reads follow the preference reading rules.
#include <foundation/user_defaults.h>

#include <foundation/bundle.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

namespace platform {

namespace {

// Keeps three cases apart: nothing stored leaves the result as constructed, a value that read
// can't convert sets only storedType, and a converted one sets value and valid too.
template <typename T, typename Read> TypedDefault<T> typed(const std::optional<Value> &stored, Read read) {
    TypedDefault<T> out;
    if (!stored)
        return out;
    out.storedType = stored->kind();
    if (auto v = read(*stored)) {
        out.value = *v;
        out.valid = true;
    }
    return out;
}

} // namespace

// Built on the first call and never destroyed. The domain is settled then: the main bundle's
// identifier, or the program's name when there is no bundle or it has no identifier.
UserDefaults &UserDefaults::standard() {
    static UserDefaults *defaults = [] {
        auto main = Bundle::main();
        auto identifier = main ? main->bundleIdentifier() : std::nullopt;
        return new UserDefaults(identifier.value_or(process::programName()));
    }();
    return *defaults;
}

UserDefaults::UserDefaults(std::string suiteName) : domain_(std::move(suiteName)) {}

// Merges into what is already registered: equal keys are replaced, others stay. These values are
// held in memory only and are not written to the preference store.
void UserDefaults::registerDefaults(const Value::Dictionary &defaults) {
    std::lock_guard lock(mutex_);
    for (const auto &[k, v] : defaults)
        registered_[k] = v;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    if (auto v = preferences::copyValue(key, domain_))
        return v;
    if (auto v = preferences::copyValue(key, preferences::kGlobalDomain))
        return v;
    // The mutex guards just registered_, so it is not held during the preference store calls
    // above.
    std::lock_guard lock(mutex_);
    if (auto it = registered_.find(std::string(key)); it != registered_.end())
        return it->second;
    return std::nullopt;
}

void UserDefaults::setObject(std::string_view key, std::optional<Value> value) {
    // A failed write leaves the stored value as it was; the defaults interface has no error to give.
    (void)preferences::setValue(key, std::move(value), domain_);
}

// No conversion is made, here or in the array, dictionary and data readers: a stored number gives
// nullopt. The type is checked after the search, so a value of the wrong type in the domain also
// hides a fitting one in the global or registered defaults.
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->isText())
        return *v->asText();
    return std::nullopt;
}

std::optional<Value::Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->isArray())
        return *v->asArray();
    return std::nullopt;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->isDictionary())
        return *v->asDictionary();
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (v && v->isData())
        return *v->asData();
    return std::nullopt;
}

// The typed readers, unlike stringForKey, leave conversion to the preference readers and still
// tell the caller what kind was stored when it fails.
TypedDefault<bool> UserDefaults::typedBool(std::string_view key) const {
    return typed<bool>(objectForKey(key), preferences::readBoolean);
}
TypedDefault<int64_t> UserDefaults::typedInteger(std::string_view key) const {
    return typed<int64_t>(objectForKey(key), preferences::readInteger);
}
TypedDefault<uint64_t> UserDefaults::typedUnsigned(std::string_view key) const {
    return typed<uint64_t>(objectForKey(key), preferences::readUnsigned);
}
TypedDefault<double> UserDefaults::typedDouble(std::string_view key) const {
    return typed<double>(objectForKey(key), preferences::readDouble);
}

// Layers are laid down weakest first, the reverse of objectForKey's search, so that both agree:
// for a key present in all three, the registered value is overwritten by the global one and that
// by the domain's.
Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    Value::Dictionary out;
    {
        std::lock_guard lock(mutex_);
        out = registered_;
    }
    for (const auto &[k, v] : preferences::copyAll(preferences::kGlobalDomain))
        out[k] = v;
    for (const auto &[k, v] : preferences::copyAll(domain_))
        out[k] = v;
    return out;
}

bool UserDefaults::synchronize() {
    bool global = preferences::synchronize(preferences::kGlobalDomain);
    // The domain's call stands first so that && can't skip it when the global one has failed.
    return preferences::synchronize(domain_) && global;
}

} // namespace platform
