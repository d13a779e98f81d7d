// What every item of a mailbox answers (form responses, announcements and surveys), so that lists
// can be sorted and shown without knowing the item's kind.
//
// Invariants: every operation is read-only; sorting reads "mailboxSortDate" and "ID" through this
// interface, so every kind answers them.
#pragma once

#include <Stratyx/fetch_request.h>

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLRProject;
class PLRBugForm;
class PLRFormResponse;

class PLRMailboxContent {
public:
    virtual ~PLRMailboxContent() = default;
    virtual std::optional<int64_t> ID() const = 0;
    virtual std::optional<platform::Date> mailboxSortDate() const = 0;
    virtual std::shared_ptr<PLRProject> project() const = 0;
    virtual bool shouldAppearInInbox() const = 0;
    virtual bool unread() const = 0;
    virtual std::string itemTitle() const = 0;
    virtual std::string itemSubtitle() const = 0;
};

class PLRDetailMailboxContent : public virtual PLRMailboxContent {
public:
    virtual std::optional<std::string> htmlToRender() const = 0;
    virtual std::shared_ptr<PLRBugForm> detailItemBugForm() const = 0;
    virtual std::shared_ptr<PLRFormResponse> detailItemFormResponse() const = 0;
};

using PLRMailboxItem = std::shared_ptr<PLRDetailMailboxContent>;

// Sorts items by the descriptors' keys ("mailboxSortDate", "ID", "itemTitle", "itemSubtitle",
// "unread"); a missing value sorts before any value; other keys leave the order as it was.
void PLRSortMailboxItems(std::vector<PLRMailboxItem> &items,
                         const std::vector<Stratyx::SortDescriptor> &descriptors);
