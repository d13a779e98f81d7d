/*
 * Looks up texts in two places: the downloaded table and the application's own bundle. A
 * downloaded lookup goes through current(), which compares the folder and file on disk with the
 * cached snapshot and loads a new one only when they differ. Snapshots are not altered once stored
 * and are handed out by shared pointer, so a lookup can finish with the old one while another
 * thread replaces it under mutex_. The application's bundle is instead chosen once per run.
 */
#include "VKRLocalizationBundle.h"

#include <foundation/files.h>
#include <foundation/strings_table.h>

#include <VKRLogging.h>

namespace Diagnostics {

struct VKRLocalizationBundle::Table {
    bool bundleExists = false;
    std::optional<platform::files::Attributes> file; // none when the table is missing
    platform::StringsTable strings;

    // Two missing files count as the same, so a lasting absence causes no rebuild; a file that
    // appears or vanishes does.
    bool sameFile(const std::optional<platform::files::Attributes> &other) const {
        if (!file || !other)
            return !file && !other;
        return file->size == other->size && file->inode == other->inode &&
               file->modified == other->modified && file->changed == other->changed;
    }
};

VKRLocalizationBundle &VKRLocalizationBundle::shared() {
    static VKRLocalizationBundle bundle;
    return bundle;
}

platform::URL VKRLocalizationBundle::bundleURL() {
    return platform::URL::fileURL(kVKRLocalizationBundlePath, true);
}

std::shared_ptr<const VKRLocalizationBundle::Table> VKRLocalizationBundle::current() {
    const bool bundleExists = platform::files::isFolder(kVKRLocalizationBundlePath);
    std::optional<platform::files::Attributes> file;
    if (auto attributes = platform::files::attributes(kVKRLocalizationTablePath);
        attributes.ok() && attributes->type == platform::files::FileType::Regular)
        file = *attributes;
    std::lock_guard lock(mutex_);
    if (table_ && table_->bundleExists == bundleExists && table_->sameFile(file))
        return table_;
    auto table = std::make_shared<Table>();
    table->bundleExists = bundleExists;
    // These attributes were taken before the read, so if the file changes in between, the next
    // call sees a difference and loads again. They are kept even when parsing fails, so a broken
    // table is parsed and logged once, not at each lookup.
    table->file = file;
    if (bundleExists && file) {
        if (auto bytes = platform::files::readFile(kVKRLocalizationTablePath); bytes.ok()) {
            if (auto parsed = platform::parseStringsTable(*bytes); parsed.ok())
                table->strings = std::move(*parsed);
            else
                VKRLogf(kVKRLogWarning, "Localization bundle: %@", parsed.error().localizedDescription());
        }
    }
    table_ = table;
    return table_;
}

std::optional<std::string> VKRLocalizationBundle::tableText(std::string_view key) {
    auto table = current();
    if (auto it = table->strings.find(key); it != table->strings.end())
        return it->second;
    return std::nullopt;
}

std::string VKRLocalizationBundle::localizedString(std::string_view key) {
    auto table = current();
    if (!table->bundleExists)
        return {};
    if (auto it = table->strings.find(key); it != table->strings.end())
        return it->second;
    return std::string(key);
}

std::shared_ptr<platform::Bundle> VKRApplicationBundle() {
    static const std::shared_ptr<platform::Bundle> bundle = [] {
        auto main = platform::Bundle::main();
        // The main bundle wins only if it holds a strings table; next comes the build's resource
        // folder, and last the main bundle even without a table.
        if (main && main->pathForResource("Localizable", "strings"))
            return main;
        auto built = platform::Bundle::atPath(DIAGNOSTICS_RESOURCES_DIR);
        return built ? built : main;
    }();
    return bundle;
}

std::string VKRApplicationString(std::string_view key) {
    return VKRApplicationBundle()->localizedString(key);
}

} // namespace Diagnostics
