// The user's cloud-documents containers: each folder "/var/mobile/Library/Mobile Documents/<id>"
// holding a "Documents" folder is the container <id>; its localized name is the folder's
// "user.localized-name" attribute, else the identifier.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace Driftvault {

inline constexpr const char *kMobileDocumentsPath = "/var/mobile/Library/Mobile Documents";

class DVTContainer {
public:
    DVTContainer(std::string identifier, std::string localizedName)
        : identifier_(std::move(identifier)), localizedName_(std::move(localizedName)) {}
    static std::map<std::string, std::shared_ptr<DVTContainer>> allContainersByContainerID();

    const std::string &identifier() const { return identifier_; }
    // A device path.
    std::string documentsURL() const {
        return std::string(kMobileDocumentsPath) + "/" + identifier_ + "/Documents";
    }
    const std::string &localizedName() const { return localizedName_; }

private:
    std::string identifier_;
    std::string localizedName_;
};

} // namespace Driftvault
