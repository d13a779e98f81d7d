// Containers found under the mobile documents folder.
#include <Driftvault/container.h>

#include <foundation/files.h>

namespace Driftvault {

// Scans the mobile documents folder afresh on each call and maps the name of each entry that has a
// Documents folder inside to a new container object.
std::map<std::string, std::shared_ptr<DVTContainer>> DVTContainer::allContainersByContainerID() {
    std::map<std::string, std::shared_ptr<DVTContainer>> out;
    auto names = platform::files::listFolder(kMobileDocumentsPath, true);
    // A folder that cannot be listed gives the same empty map as one without containers.
    if (!names.ok())
        return out;
    for (const auto &name : *names) {
        const std::string folder = std::string(kMobileDocumentsPath) + "/" + name;
        auto documents = platform::files::attributesOfLink(folder + "/Documents");
        if (!documents.ok() || documents->type != platform::files::FileType::Folder)
            continue;
        std::string localized = name;
        // Without a readable attribute the folder's own name stays as the localized name.
        if (auto attribute = platform::files::extendedAttribute(folder, "localized-name"); attribute.ok())
            localized.assign(attribute->begin(), attribute->end());
        out[name] = std::make_shared<DVTContainer>(name, localized);
    }
    return out;
}

} // namespace Driftvault
