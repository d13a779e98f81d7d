// ZTMBaseLocale: the table registry, chain building from the user's language and locale, and the
// shared chain.
#include "ZTMBaseLocale.h"

#include <foundation/bundle.h>
#include <foundation/process.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

// The mutex guards the other three members; they are read and written only while it is held.
struct Registry {
    std::mutex mutex;
    // Holds functions, not rows: each lookup builds a new table object, so linking one chain can't
    // alter another.
    std::map<std::string, std::function<ZTMBaseLocale::Rows()>, std::less<>> tables;
    std::shared_ptr<ZTMBaseLocale> shared;
    std::optional<std::vector<std::string>> preferredOverride;
};

// The registry is created on first use, so tables can be registered from static initialisers in
// any order.
Registry &registry() {
    static Registry instance;
    return instance;
}

// The country part of the user's current locale ("en_GB" -> "GB"), empty without one.
std::string currentCountry() {
    icu::Locale locale(platform::process::locale().c_str());
    return locale.getCountry();
}

// General tables may be registered under the English name of their language, so "fr" is looked up
// as "French".
std::string englishLanguageName(std::string_view language) {
    icu::Locale locale(std::string(language).c_str());
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale("en"), name);
    std::string out;
    name.toUTF8String(out);
    return out;
}

std::string languageCode(const std::string &identifier) {
    icu::Locale locale(identifier.c_str());
    return locale.getLanguage();
}

} // namespace

// Registering an identifier again replaces its function; chains already built keep their rows.
void ZTMBaseLocale::registerTable(std::string identifier, std::function<Rows()> rows) {
    std::lock_guard lock(registry().mutex);
    registry().tables[std::move(identifier)] = std::move(rows);
}

std::shared_ptr<ZTMBaseLocale> ZTMBaseLocale::localeForIdentifier(std::string_view identifier) {
    std::function<Rows()> rows;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().tables.find(identifier);
        if (it == registry().tables.end())
            return nullptr;
        // The function is copied under the lock and called after it is released, so it may use the
        // registry itself without deadlock.
        rows = it->second;
    }
    return std::make_shared<ZTMBaseLocale>(rows());
}

std::shared_ptr<ZTMBaseLocale> ZTMBaseLocale::localeForLanguage(std::string_view language) {
    std::string country = currentCountry();
    // For "en" with country GB this tries "en_GB" first, then "English", and "en" only if
    // "English" has no table.
    std::string composed = country.empty() ? std::string(language) : std::string(language) + "_" + country;
    auto first = localeForIdentifier(composed);
    auto second = localeForIdentifier(englishLanguageName(language));
    if (!second)
        second = localeForIdentifier(language);
    if (!first)
        return second;
    // The second table may be null, which simply ends the chain here.
    first->setNextLocale(second);
    return first;
}

std::shared_ptr<ZTMBaseLocale> ZTMBaseLocale::sharedInstance() {
    std::optional<std::vector<std::string>> preferred;
    {
        // The lock is dropped before the chain is built, because localeForIdentifier takes the
        // same non-recursive mutex.
        std::lock_guard lock(registry().mutex);
        if (registry().shared)
            return registry().shared;
        preferred = registry().preferredOverride;
    }
    if (!preferred)
        preferred = platform::Bundle::main()->preferredLocalizations();
    std::shared_ptr<ZTMBaseLocale> chosen;
    for (const std::string &entry : *preferred) {
        std::string language = entry;
        // These two keep their script, which the language code would lose. Other entries shrink to
        // the language, so "pt-BR" becomes "pt" and the region comes from the user's locale.
        if (entry != "zh-Hans" && entry != "zh-Hant") {
            language = languageCode(entry);
            if (language == "zh") {
                // Chinese without one of the two scripts takes the first process language that
                // starts with "zh", or stays "zh" if there is none.
                for (const auto &candidate : platform::process::languages())
                    if (candidate.rfind("zh", 0) == 0) {
                        language = candidate;
                        break;
                    }
            }
        }
        // Identifiers use underscores: "zh-Hans" becomes "zh_Hans", and with country CN
        // "zh_Hans_CN".
        for (char &c : language)
            if (c == '-')
                c = '_';
        auto chain = localeForLanguage(language);
        if (!chosen && chain)
            chosen = chain;
    }
    if (!chosen)
        chosen = std::make_shared<ZTMBaseLocale>();
    std::lock_guard lock(registry().mutex);
    // Another thread may have stored a chain while this one was being built; the first one stored
    // wins, so callers share one object.
    if (!registry().shared)
        registry().shared = chosen;
    return registry().shared;
}

void ZTMBaseLocale::resetSharedInstanceForTesting(
    std::optional<std::vector<std::string>> preferredLocalizations) {
    std::lock_guard lock(registry().mutex);
    registry().shared.reset();
    registry().preferredOverride = std::move(preferredLocalizations);
}

std::string ZTMBaseLocale::localizedString(std::string_view key) {
    return sharedInstance()->objectForKey(key);
}

std::string ZTMBaseLocale::objectForKey(std::string_view key) const {
    if (auto it = localeStrings_.find(key); it != localeStrings_.end())
        return it->second;
    // The returned pointer keeps the next table alive during the lookup, even if setNextLocale
    // replaces it meanwhile.
    if (auto next = nextLocale())
        return next->objectForKey(key);
    return std::string(key);
}

std::shared_ptr<ZTMBaseLocale> ZTMBaseLocale::nextLocale() const {
    std::lock_guard lock(nextMutex_);
    return nextLocale_;
}

void ZTMBaseLocale::setNextLocale(std::shared_ptr<ZTMBaseLocale> next) {
    std::lock_guard lock(nextMutex_);
    nextLocale_ = std::move(next);
}
