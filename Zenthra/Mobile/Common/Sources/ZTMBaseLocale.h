// ZTMBaseLocale: the sign-on library's own text lookup. A chain of string tables (language with
// region, then the language's general table) answers a key, and a key that no table holds comes back
// unchanged, so English works without any table.
//
// Invariants:
// - Tables are known by identifier through a registry ("ZTMLocale_<identifier>" classes register
//   their rows there); a table never changes once made.
// - objectForKey never answers none: own rows, then the next table, then the key itself.
// - The shared chain is chosen once per process from the main bundle's preferred localisations.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZTMBaseLocale {
public:
    using Rows = std::map<std::string, std::string, std::less<>>;

    ZTMBaseLocale() = default;
    explicit ZTMBaseLocale(Rows rows) : localeStrings_(std::move(rows)) {}
    virtual ~ZTMBaseLocale() = default;

    static std::string localizedString(std::string_view key);
    static std::shared_ptr<ZTMBaseLocale> localeForIdentifier(std::string_view identifier);
    static std::shared_ptr<ZTMBaseLocale> localeForLanguage(std::string_view language);
    static std::shared_ptr<ZTMBaseLocale> sharedInstance();
    static void initResources() {}

    std::string objectForKey(std::string_view key) const;
    std::shared_ptr<ZTMBaseLocale> nextLocale() const;
    void setNextLocale(std::shared_ptr<ZTMBaseLocale> next);
    const Rows &localeStrings() const { return localeStrings_; }

    // The registry of tables: the rows of table "ZTMLocale_<identifier>".
    static void registerTable(std::string identifier, std::function<Rows()> rows);
    // Tests: the shared chain is chosen again on next use (a fresh process would), from these
    // preferred localisations (none: the main bundle's).
    static void resetSharedInstanceForTesting(std::optional<std::vector<std::string>> preferredLocalizations);

private:
    Rows localeStrings_;
    mutable std::mutex nextMutex_;
    std::shared_ptr<ZTMBaseLocale> nextLocale_;
};
