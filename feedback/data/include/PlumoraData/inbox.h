// The four mailboxes of a project: what each lists and counts, its title and its icon.
//
// Invariants: mailboxes hold no state; every operation runs on the queue of the project's context and
// fetches from it. A failed fetch lists nothing (logged as "Fetch request error %@") and counts 0.
#pragma once

#include <PlumoraData/mailbox_content.h>

#include <Stratyx/fetch_request.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLRProject;

using PLRInboxType = int64_t;
inline constexpr PLRInboxType PLRInboxTypeDrafts = 0;
inline constexpr PLRInboxType PLRInboxTypeCombined = 1;
inline constexpr PLRInboxType PLRInboxTypeSubmitted = 2;
inline constexpr PLRInboxType PLRInboxTypeOutbox = 3;

class PLRInbox {
public:
    virtual ~PLRInbox() = default;

    virtual PLRInboxType type() const { return type_; }
    virtual std::string displayText() const { return {}; }
    // The image name, drawn as a template image.
    virtual std::string icon() const { return "velomar-drafts"; }
    virtual uint64_t unreadCountForProject(const std::shared_ptr<PLRProject> &project) const;
    virtual std::vector<PLRMailboxItem>
    inboxItemsForProject(const std::shared_ptr<PLRProject> &project,
                         const std::vector<Stratyx::SortDescriptor> &sortDescriptors) const;

private:
    PLRInboxType type_ = 0; // nothing sets it
};

// Announcements, then one survey per survey form.
class PLRCombinedInbox : public PLRInbox {
public:
    PLRInboxType type() const override { return PLRInboxTypeCombined; }
    std::string displayText() const override;
    std::string icon() const override { return "velomar-inbox"; }
    // Unread announcements plus survey forms (active or not) without any response.
    uint64_t unreadCountForProject(const std::shared_ptr<PLRProject> &project) const override;
    std::vector<PLRMailboxItem>
    inboxItemsForProject(const std::shared_ptr<PLRProject> &project,
                         const std::vector<Stratyx::SortDescriptor> &sortDescriptors) const override;
};

// The kinds that list one fetch of form responses and count its items.
class PLRFormResponseInbox : public PLRInbox {
public:
    virtual Stratyx::FetchRequest
    fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const = 0;
    uint64_t unreadCountForProject(const std::shared_ptr<PLRProject> &project) const override;
    std::vector<PLRMailboxItem>
    inboxItemsForProject(const std::shared_ptr<PLRProject> &project,
                         const std::vector<Stratyx::SortDescriptor> &sortDescriptors) const override;
};

// Not completed, at submission stage 0.
class PLRDraftsInbox : public PLRFormResponseInbox {
public:
    PLRInboxType type() const override { return PLRInboxTypeDrafts; }
    std::string displayText() const override;
    std::string icon() const override { return "velomar-drafts"; }
    Stratyx::FetchRequest
    fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const override;
};

// Completed and needing no action.
class PLRSubmittedInbox : public PLRFormResponseInbox {
public:
    PLRInboxType type() const override { return PLRInboxTypeSubmitted; }
    std::string displayText() const override;
    std::string icon() const override { return "velomar-sent"; }
    Stratyx::FetchRequest
    fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const override;
};

// At submission stage 1 to 5.
class PLROutbox : public PLRFormResponseInbox {
public:
    PLRInboxType type() const override { return PLRInboxTypeOutbox; }
    std::string displayText() const override;
    std::string icon() const override { return "velomar-outbox"; }
    Stratyx::FetchRequest
    fetchRequesForInboxItemsInProject(const std::shared_ptr<PLRProject> &project) const override;
};
