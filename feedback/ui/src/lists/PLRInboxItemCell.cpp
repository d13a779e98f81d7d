/*
 * Builds a mailbox row in code: the constructor creates the subviews and hands them to the content
 * view, and a separate awakeFromNib call tints the disclosure image once construction is over.
 */
#include "lists/PLRInboxItemCell.h"

#include "common/PLRImages.h"
#include "lists/PLRListColors.h"

PLRInboxItemCell::PLRInboxItemCell(std::string reuseIdentifier)
    : Panelry::TableViewCell(Panelry::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    buildPrototype();
}

void PLRInboxItemCell::buildPrototype() {
    auto title = Panelry::Label::make();
    auto area = Panelry::Label::make();
    auto date = Panelry::Label::make();
    auto unread = Panelry::ImageView::make(PLRImageNamed("unread-dot"));
    auto accessory = Panelry::ImageView::make(PLRImageNamed("faux-accessory"));
    title->setFont(Panelry::Font::preferredFontForTextStyle("headline"));
    area->setFont(Panelry::Font::preferredFontForTextStyle("subheadline"));
    date->setFont(Panelry::Font::preferredFontForTextStyle("footnote"));
    for (const Panelry::ViewRef &view :
         std::initializer_list<Panelry::ViewRef>{title, area, date, unread, accessory})
        contentView()->addSubview(view);
    // The members are weak, so the labels and images last only because the content view took them
    // above; unadded, they would be gone when this method returns.
    titleLabel_ = title;
    areaLabel_ = area;
    dateLabel_ = date;
    unreadImageView_ = unread;
    fauxAccessoryView_ = accessory;
}

void PLRInboxItemCell::awakeFromNib() {
    if (auto accessory = fauxAccessoryView())
        accessory->setTintColor(Panelry::Color::white(2.0 / 3));
}
