// The entries of every "/etc/registry/*.plist" under the device root, in the order of their names;
// a file that cannot be read or holds a malformed entry adds nothing (and says so once per version).
#include <registry/sources.h>

#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace registry {

namespace {

// Supplies registry entries from the property lists in one folder, through a Source added during
// static initialization. Its two functions both work from sourceFiles(): signature() folds the
// signatures of the folder and its files into one number, and entries() parses the files into
// specs.
constexpr const char *kRegistryFolder = "/etc/registry";

std::vector<std::string> sourceFiles() {
    auto names = platform::files::listFolder(kRegistryFolder, true);
    std::vector<std::string> files;
    if (!names)
        return files;
    for (const std::string &name : *names) {
        // The name must be longer than the suffix, so a file called just ".plist" is not taken.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".plist") == 0)
            files.push_back(std::string(kRegistryFolder) + "/" + name);
    }
    // signature() depends on the order of the files, so the list must come out the same for the
    // same folder.
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t signature() {
    uint64_t sig = fileSignature(kRegistryFolder);
    for (const std::string &file : sourceFiles())
        sig = sig * 1099511628211ull ^ fileSignature(file);
    return sig;
}

void complainOnce(const std::string &file, const std::string &what) {
    static std::mutex mutex;
    static std::set<std::string> said;
    // The key joins file and message, so a different complaint about the same file is still
    // logged.
    std::string key = file + "\n" + what;
    std::lock_guard lock(mutex);
    if (said.insert(key).second)
        platform::log::toSystemLog(platform::log::Level::Error, "registry", file + ": " + what);
}

std::vector<EntrySpec> entries() {
    std::vector<EntrySpec> all;
    for (const std::string &file : sourceFiles()) {
        auto bytes = platform::files::readFile(file);
        if (!bytes)
            continue;
        auto document = platform::plist::readValue(*bytes);
        if (!document) {
            complainOnce(file, "not a property list");
            continue;
        }
        const platform::Value *list = document->find("entries");
        if (!list || !list->asArray()) {
            complainOnce(file, "no \"entries\" array");
            continue;
        }
        // Entries wait here until the last one has parsed; if the third fails, the first two are
        // dropped with it.
        std::vector<EntrySpec> ofFile;
        bool good = true;
        for (const platform::Value &item : *list->asArray()) {
            auto spec = entryFromValue(item);
            if (!spec) {
                complainOnce(file, spec.error().localizedDescription());
                good = false;
                break;
            }
            ofFile.push_back(std::move(spec.value()));
        }
        if (good)
            std::move(ofFile.begin(), ofFile.end(), std::back_inserter(all));
    }
    return all;
}

const bool kRegistered = addSource(Source{"files", &signature, &entries});

} // namespace

} // namespace registry
