/*
 * Cleans file names down to one path component and hands out temporary paths, each in a new folder
 * of its own. randomTemporaryPath makes only the folder; the caller makes the file.
 * removeTemporaryPath undoes both and knows the folder by kFolderPrefix, so the two must keep
 * using the same prefix.
 */
#include <ZQKFoundation/file_manager.h>

#include <foundation/uuid.h>

namespace zqk {

namespace {

constexpr size_t kMaximumNameBytes = 255;
constexpr std::string_view kFolderPrefix = "ZQK-";

std::string randomName() { return platform::UUID::random().uuidString(); }

std::string parentOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash));
}

} // namespace

platform::Result<platform::files::Attributes> fileAttributes(std::string_view path) {
    return platform::files::attributes(path);
}

platform::Status removeFile(std::string_view path) { return platform::files::removeItem(path); }

std::string safeFileName(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string out;
    // The cast keeps UTF-8 bytes of 0x80 and above, which would be negative in a signed char and
    // so be dropped.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out.push_back(c);
    if (out.size() > kMaximumNameBytes) {
        size_t cut = kMaximumNameBytes;
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so the cut
        // falls before a whole character.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80)
            --cut;
        out.resize(cut);
    }
    // Tested after the filtering, since dropping control bytes can itself leave an empty name or
    // "..".
    if (out.empty() || out == "." || out == "..")
        return randomName();
    return out;
}

platform::Result<std::string> randomTemporaryPath(std::string_view name) {
    auto folder = platform::files::makeUniqueFolder(platform::files::temporaryFolder() + "/" +
                                                    std::string(kFolderPrefix) + "XXXXXX");
    if (!folder.ok())
        return folder.error();
    PLATFORM_TRY(platform::files::setPermissions(*folder, 0700));
    return *folder + "/" + safeFileName(name);
}

platform::Status removeTemporaryPath(std::string_view path) {
    // The file may never have been made (a failure before it was opened); its folder still goes.
    if (platform::files::exists(path) || platform::files::attributesOfLink(path).ok())
        PLATFORM_TRY(platform::files::removeItem(path));
    const std::string folder = parentOf(path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole folder name is
    // compared.
    const std::string last = folder.substr(folder.rfind('/') + 1);
    if (last.rfind(kFolderPrefix, 0) == 0)
        return platform::files::removeItem(folder);
    return {};
}

} // namespace zqk
