// A mailbox row: title, area, date, an unread mark and a stand-in disclosure image. The labels and
// images are the prototype's subviews; the cell only points at them.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/table_view.h>

#include <memory>

class PLRInboxItemCell : public Panelry::TableViewCell {
public:
    explicit PLRInboxItemCell(std::string reuseIdentifier = "PLRMailboxItemCell");
    std::string className() const override { return "PLRInboxItemCell"; }

    std::shared_ptr<Panelry::Label> titleLabel() const { return titleLabel_.lock(); }
    std::shared_ptr<Panelry::Label> areaLabel() const { return areaLabel_.lock(); }
    std::shared_ptr<Panelry::Label> dateLabel() const { return dateLabel_.lock(); }
    std::shared_ptr<Panelry::ImageView> unreadImageView() const { return unreadImageView_.lock(); }
    std::shared_ptr<Panelry::ImageView> fauxAccessoryView() const { return fauxAccessoryView_.lock(); }

    // What the storyboard does once the prototype's outlets are connected.
    virtual void awakeFromNib();

protected:
    // Lays the prototype's subviews into the content view and connects the outlets.
    void buildPrototype();

private:
    std::weak_ptr<Panelry::Label> titleLabel_;
    std::weak_ptr<Panelry::Label> areaLabel_;
    std::weak_ptr<Panelry::Label> dateLabel_;
    std::weak_ptr<Panelry::ImageView> unreadImageView_;
    std::weak_ptr<Panelry::ImageView> fauxAccessoryView_;
};
