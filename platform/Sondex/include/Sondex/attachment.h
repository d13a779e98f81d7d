// Attachment items and groups: what an extension hands its host. An item is one file, named by a
// file URL of its device path, with the dates the extension read from it; a group stands in an
// answer in place of the items it holds (the host flattens it).
//
// Invariants:
// - The makers give no item for a path that is not absolute, that is missing, that is neither a
//   regular file nor a folder, or that leads out of the device root; a made item's path is written
//   without ".", ".." or repeated separators, as the host checks it.
// - The creation date is the file's birth time where the file system keeps one, else its
//   modification time; an item whose dates could not be read is undated (dates are optional).
// - Items are the extension's files: nothing here changes or removes them.
#pragma once

#include <foundation/url.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDQAttachmentItem;
using SDQAttachmentItemRef = std::shared_ptr<SDQAttachmentItem>;

struct SDQAttachmentItem {
    explicit SDQAttachmentItem(platform::URL url) : path(std::move(url)) {}

    // From a device path, or none (see the invariants).
    static SDQAttachmentItemRef newAttachmentWithPath(std::string_view path);
    static SDQAttachmentItemRef newAttachmentWithPathURL(const platform::URL &url);

    void setDeleteOnAttach(bool on) { deleteOnAttach = on; }
    // The device path behind `path`.
    std::string devicePath() const { return path.path(); }

    platform::URL path; // a file URL (device path)
    std::optional<platform::Date> modificationDate;
    std::optional<platform::Date> creationDate;
    bool deleteOnAttach = false;
};

class SDQAttachmentGroup;
using SDQAttachmentGroupRef = std::shared_ptr<SDQAttachmentGroup>;

class SDQAttachmentGroup {
public:
    static SDQAttachmentGroupRef createWithName(std::string name, platform::URL rootURL,
                                                std::vector<SDQAttachmentItemRef> items);
    SDQAttachmentGroup(std::string name, platform::URL rootURL, std::vector<SDQAttachmentItemRef> items)
        : name_(std::move(name)), rootURL_(std::move(rootURL)), items_(std::move(items)) {}

    const std::string &name() const { return name_; }
    const platform::URL &rootURL() const { return rootURL_; }
    const std::vector<SDQAttachmentItemRef> &items() const { return items_; }

private:
    std::string name_;
    platform::URL rootURL_;
    std::vector<SDQAttachmentItemRef> items_;
};

// One entry of an extension's answer: an item or a group.
class SDQAttachmentEntry {
public:
    SDQAttachmentEntry(SDQAttachmentItemRef item) : item_(std::move(item)) {}
    SDQAttachmentEntry(SDQAttachmentGroupRef group) : group_(std::move(group)) {}
    const SDQAttachmentItemRef &item() const { return item_; }
    const SDQAttachmentGroupRef &group() const { return group_; }

private:
    SDQAttachmentItemRef item_;
    SDQAttachmentGroupRef group_;
};
using SDQAttachmentArray = std::vector<SDQAttachmentEntry>;

// An answer of plain items.
SDQAttachmentArray SDQAttachmentArrayOf(const std::vector<SDQAttachmentItemRef> &items);
// Every item of an answer, groups opened in place.
std::vector<SDQAttachmentItemRef> SDQFlattenAttachments(const SDQAttachmentArray &entries);

// The path as the host accepts it: absolute, without "." or ".." components, repeated or trailing
// separators.
bool SDQIsNormalisedAbsolutePath(std::string_view path);
