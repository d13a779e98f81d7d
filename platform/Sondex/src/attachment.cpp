// Items made from paths, groups, and the path rule the host checks.
#include <Sondex/attachment.h>

#include "file_facts.h"

#include <foundation/device_root.h>
#include <foundation/path.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// "/a//b/./c/" -> "/a/b/c"; none for a relative path or one with "..".
std::optional<std::string> normalised(std::string_view path) {
    // An embedded NUL is refused because later calls take the path as a C string, which would end
    // there and name a different file.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string out;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(at, end - at);
        // Past the last part, end is the path's size, so this steps beyond it and ends the loop.
        // "/a/" yields an empty part, then "a", then stops.
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Dropping ".." together with the part before it would be wrong when that part is a link,
        // so the whole path is refused.
        if (part == "..")
            return std::nullopt;
        out.append("/").append(part);
    }
    return out.empty() ? std::string("/") : out;
}

} // namespace

// True only when normalising changes nothing: "/a/b" passes, while "/a/b/" and "/a//b" both become
// "/a/b" and so fail.
bool SDQIsNormalisedAbsolutePath(std::string_view path) {
    auto clean = normalised(path);
    return clean && *clean == path;
}

SDQAttachmentItemRef SDQAttachmentItem::newAttachmentWithPath(std::string_view path) {
    auto clean = normalised(path);
    // The root has no parent to open and no name to look up in it.
    if (!clean || *clean == "/")
        return nullptr;
    // A normalised path has a leading slash and no trailing one, so the split leaves a name: "/a"
    // gives "/" and "a", "/a/b" gives "/a" and "b".
    size_t slash = clean->rfind('/');
    std::string parent = slash == 0 ? std::string("/") : clean->substr(0, slash);
    std::string name = clean->substr(slash + 1);
    // The folder is found inside the root (links on the way stay in it); the file itself is taken
    // as it is, so a link is no item.
    auto folder = platform::device::openFile(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!folder.ok())
        return nullptr;
    auto facts = Sondex::detail::factsAt(*folder, name.c_str());
    ::close(*folder);
    if (!facts || facts->kind == Sondex::detail::FileKind::Other)
        return nullptr;
    auto item = std::make_shared<SDQAttachmentItem>(
        platform::URL::fileURL(*clean, facts->kind == Sondex::detail::FileKind::Folder));
    item->modificationDate = facts->modified;
    item->creationDate = facts->created;
    // An override, when there is one for the normalised path, wins over the creation date found on
    // disk; the modification date stays.
    if (auto date = Sondex::detail::creationDateOverride(*clean))
        item->creationDate = *date;
    return item;
}

SDQAttachmentItemRef SDQAttachmentItem::newAttachmentWithPathURL(const platform::URL &url) {
    if (!url.isFileURL())
        return nullptr;
    return newAttachmentWithPath(url.path());
}

SDQAttachmentGroupRef SDQAttachmentGroup::createWithName(std::string name, platform::URL rootURL,
                                                         std::vector<SDQAttachmentItemRef> items) {
    return std::make_shared<SDQAttachmentGroup>(std::move(name), std::move(rootURL), std::move(items));
}

// Null items are dropped, so the result can be shorter than the input.
SDQAttachmentArray SDQAttachmentArrayOf(const std::vector<SDQAttachmentItemRef> &items) {
    SDQAttachmentArray out;
    out.reserve(items.size());
    for (const auto &item : items)
        if (item)
            out.emplace_back(item);
    return out;
}

// Order is kept, with a group's items standing where the group stood. One level is enough because
// a group holds items, not groups. An empty group adds nothing.
std::vector<SDQAttachmentItemRef> SDQFlattenAttachments(const SDQAttachmentArray &entries) {
    std::vector<SDQAttachmentItemRef> out;
    for (const auto &entry : entries) {
        if (entry.item())
            out.push_back(entry.item());
        else if (entry.group())
            for (const auto &item : entry.group()->items())
                if (item)
                    out.push_back(item);
    }
    return out;
}
