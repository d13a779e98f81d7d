// Bundles and localised strings. Tables and the info dictionary are read at first use and kept;
// a bundle's files are not expected to change while the program runs.
#include <foundation/bundle.h>

#include <foundation/log.h>
#include <foundation/path.h>
#include <foundation/plist.h>
#include <foundation/process.h>

#include <algorithm>
#include <map>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr std::string_view kLprojSuffix = ".lproj";
constexpr const char *kDefaultTable = "Localizable";

// stat follows links, so a link to a regular file counts as a file.
bool isFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Data> readHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives empty Data; callers can
    // tell the two apart.
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    std::string s = out.str();
    return Data(s.begin(), s.end());
}

// Names come in the order readdir gives them, with "." and ".." included, so callers filter and
// sort. A folder that cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string &folder) {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (struct dirent *e = ::readdir(d))
            out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// A repeated item keeps its first position, which matters because the lists built here are in
// order of preference.
void appendOnce(std::vector<std::string> &list, const std::string &item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

// The bundles below are never destroyed: queue work may read strings while the process exits.
std::shared_ptr<Bundle> Bundle::main() {
    // The lambda runs once, on the first call, so the choice of folder is fixed for the life of
    // the process.
    static auto *bundle = new std::shared_ptr<Bundle>([] {
        std::string folder = deletingLastPathComponent(process::executablePath());
        std::string named = appendingPathComponent(folder, process::programName() + ".bundle");
        std::string resources = appendingPathComponent(folder, "resources");
        // The folder named after the program wins if it exists. "resources" is taken only when it
        // exists and the named one does not; with neither, the bundle points at the missing named
        // folder and its lookups find nothing.
        return std::make_shared<Bundle>(isDirectory(named) || !isDirectory(resources) ? named : resources);
    }());
    return *bundle;
}

// Bundles are shared by the exact path string, so two spellings of one folder give two bundles
// with separate caches. The folder is checked on every call, so a path whose folder has gone gives
// null even if its bundle is cached.
std::shared_ptr<Bundle> Bundle::atPath(const std::string &path) {
    static auto *mutex = new std::mutex;
    static auto *bundles = new std::map<std::string, std::shared_ptr<Bundle>>;
    if (!isDirectory(path))
        return nullptr;
    std::lock_guard lock(*mutex);
    // operator[] inserts a null pointer for a new path, which the next step fills while the lock
    // is still held.
    auto &b = (*bundles)[path];
    if (!b)
        b = std::make_shared<Bundle>(path);
    return b;
}

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

const Value &Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    if (!info_) {
        // The empty dictionary is stored before reading, so a missing, unreadable or
        // non-dictionary Info.plist leaves an empty result that is kept and not read again.
        info_ = Value(Value::Dictionary{});
        if (auto bytes = readHostFile(appendingPathComponent(path_, "Info.plist")))
            if (auto v = plist::readValue(*bytes); v.ok() && v->isDictionary())
                info_ = std::move(*v);
    }
    // The reference outlives the lock. That holds because info_ is set once and not changed
    // afterwards.
    return *info_;
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    if (const Value *v = infoDictionary().find(key))
        return *v;
    return std::nullopt;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto v = objectForInfoDictionaryKey("CFBundleIdentifier");
    // A value of another type is treated as if the key were absent.
    if (v && v->isText())
        return *v->asText();
    return std::nullopt;
}

std::string Bundle::developmentLocalization() const {
    auto v = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
    // A missing, non-text or empty region falls back to "en", so the result is never empty.
    return v && v->isText() && !v->asText()->empty() ? *v->asText() : std::string("en");
}

// The folder is scanned with the lock released. Two threads may both scan on first use; each then
// stores its own sorted list and returns a copy.
std::vector<std::string> Bundle::localizations() const {
    {
        std::lock_guard lock(mutex_);
        if (localizations_)
            return *localizations_;
    }
    std::vector<std::string> out;
    // The strict size test skips a folder named just ".lproj", which would give an empty language.
    // "en.lproj" has 8 characters, less 6 for the suffix, which leaves "en".
    for (const auto &n : namesIn(path_))
        if (n.size() > kLprojSuffix.size() &&
            n.compare(n.size() - kLprojSuffix.size(), kLprojSuffix.size(), kLprojSuffix) == 0)
            out.push_back(n.substr(0, n.size() - kLprojSuffix.size()));
    std::sort(out.begin(), out.end());
    std::lock_guard lock(mutex_);
    localizations_ = out;
    return out;
}

// Follows the user's order of languages, each matched exactly or else by its base. With both
// "pt-BR" and "pt" present, a user language of "pt-BR" adds only "pt-BR". mutex_ must not be held
// by the caller, as localizations() and developmentLocalization() both lock it.
std::vector<std::string> Bundle::preferredLocalizations() const {
    auto available = localizations();
    auto has = [&](const std::string &l) {
        return std::find(available.begin(), available.end(), l) != available.end();
    };
    std::vector<std::string> out;
    for (const auto &language : process::languages()) {
        // "pt-BR" or "pt_BR" also finds "pt"
        std::string base = language.substr(0, language.find_first_of("-_"));
        if (has(language))
            appendOnce(out, language);
        else if (has(base))
            appendOnce(out, base);
    }
    // Added even when the bundle has no folder for it, so the list always has at least one entry.
    appendOnce(out, developmentLocalization());
    return out;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view folder,
                                                   std::optional<std::string> localization) const {
    std::string file(name);
    // The type is added only when the name does not already end in it: "photo" with type "png"
    // becomes "photo.png", and "photo.png" stays as it is.
    if (!type.empty() && pathExtension(file) != type)
        file = appendingPathExtension(file, type);
    std::vector<std::string> places;
    if (localization) {
        // An explicit localization is the only place searched, with no fallback to other
        // languages, "Base" or the unlocalised folder.
        places.push_back(*localization + std::string(kLprojSuffix));
    } else {
        // The empty place stands for the bundle's own folder, so an unlocalised file wins over
        // localised ones of the same name.
        places.emplace_back();
        for (const auto &l : preferredLocalizations())
            places.push_back(l + std::string(kLprojSuffix));
        places.push_back("Base" + std::string(kLprojSuffix));
    }
    for (const auto &place : places) {
        std::string dir = place.empty() ? path_ : appendingPathComponent(path_, place);
        if (!folder.empty())
            dir = appendingPathComponent(dir, folder);
        std::string candidate = appendingPathComponent(dir, file);
        if (isFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Looks in one folder only, without going into .lproj folders unless `folder` names one. An empty
// type accepts every regular file. The result is sorted because readdir gives no fixed order.
std::vector<std::string> Bundle::pathsForResources(std::string_view type, std::string_view folder) const {
    std::string dir = folder.empty() ? path_ : appendingPathComponent(path_, folder);
    std::vector<std::string> out;
    for (const auto &n : namesIn(dir)) {
        std::string candidate = appendingPathComponent(dir, n);
        if (isFile(candidate) && (type.empty() || pathExtension(n) == type))
            out.push_back(candidate);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The key is also the path below the bundle, such as "fr.lproj/Localizable.strings". The lock is
// held through reading and parsing, so each table is loaded once. Callers use the returned
// reference after the lock is released, so entries in tables_ must not be erased or replaced.
const StringsTable &Bundle::table(const std::string &localization, const std::string &tableName) const {
    std::string key = localization + std::string(kLprojSuffix) + "/" + tableName + ".strings";
    std::lock_guard lock(mutex_);
    auto it = tables_.find(key);
    if (it != tables_.end())
        return it->second;
    StringsTable table;
    // A table with no file is kept as empty too, without a log line, so later lookups skip the
    // disk.
    if (auto bytes = readHostFile(appendingPathComponent(path_, key))) {
        auto parsed = parseStringsTable(*bytes);
        if (parsed.ok())
            table = std::move(*parsed);
        else // kept as empty, so this is said once per table
            log::toSystemLog(log::Level::Error, process::programName(),
                             "Cannot read strings table " + appendingPathComponent(path_, key) + ": " +
                                 parsed.error().localizedDescription());
    }
    return tables_.emplace(key, std::move(table)).first->second;
}

// The first table that holds the key wins, so a string missing from "fr" may come from the
// development language and then from "Base". When no table has it, the given value is returned, or
// the key itself if that value is empty.
std::string Bundle::localizedString(std::string_view key, std::string_view value,
                                    std::string_view tableName) const {
    std::string name = tableName.empty() ? kDefaultTable : std::string(tableName);
    auto places = preferredLocalizations();
    appendOnce(places, "Base");
    for (const auto &l : places) {
        const StringsTable &t = table(l, name);
        if (auto it = t.find(key); it != t.end())
            return it->second;
    }
    return value.empty() ? std::string(key) : std::string(value);
}

} // namespace platform
