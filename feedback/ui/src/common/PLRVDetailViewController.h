// The base of every detail pane: it only holds the item shown. The empty placeholder pane is a
// subclass with no behaviour of its own.
#pragma once

#include <PlumoraData/mailbox_content.h>

#include <Panelry/view_controller.h>

class PLRVDetailViewController : public Panelry::ViewController {
public:
    std::string className() const override { return "PLRVDetailViewController"; }
    const PLRMailboxItem &detailItem() const { return detailItem_; }
    virtual void setDetailItem(PLRMailboxItem item) { detailItem_ = std::move(item); }

private:
    PLRMailboxItem detailItem_;
};

class PLREmptyViewController : public PLRVDetailViewController {
public:
    std::string className() const override { return "PLREmptyViewController"; }
};
