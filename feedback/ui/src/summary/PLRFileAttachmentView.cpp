/*
 * Builds a row with an icon on the left and a wrapping text label on the right. make() constructs
 * the row and then initialises it, which picks the icon, fixes its size from the font and adds the
 * constraints. The icon size is kept because both the wrap width set on a frame change and the
 * height the row reports depend on it.
 */
#include "summary/PLRFileAttachmentView.h"

#include "common/PLRImages.h"
#include "summary/PLRWrappingLabel.h"

#include <PlumoraData/catalogue_files.h>

#include <Panelry/layout.h>

#include <algorithm>

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

PLRFileAttachmentView::PLRFileAttachmentView(std::shared_ptr<PLRFileRequirement> requirement)
    : requirement_(std::move(requirement)) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
}

std::shared_ptr<PLRFileAttachmentView>
PLRFileAttachmentView::make(const std::optional<std::string> &fileName,
                            std::shared_ptr<PLRFileRequirement> requirement, Panelry::Font font,
                            Panelry::Color textColor) {
    auto row = std::make_shared<PLRFileAttachmentView>(std::move(requirement));
    // Has to wait until the shared_ptr exists, because the centring constraint is made with
    // shared_from_this().
    row->initializeWithFileName(fileName, font, textColor);
    return row;
}

void PLRFileAttachmentView::initializeWithFileName(const std::optional<std::string> &fileName,
                                                   Panelry::Font font, Panelry::Color textColor) {
    // Without a file name the label starts blank; PLRQuestionGroupView writes the requirement's
    // name into it afterwards.
    answerLabel_ = PLRWrappingLabel::make(fileName.value_or(""), font, textColor);

    Panelry::ImageRef icon;
    if (fileName)
        icon = PLRImageNamed(PLRFileRequirement::iconForFileName(*fileName));
    else if (requirement_)
        icon = PLRImageNamed(PLRFileRequirement::iconForRequirement());
    iconView_ = Panelry::ImageView::make(icon);
    iconView_->setTranslatesAutoresizingMaskIntoConstraints(false);

    addSubview(iconView_);
    addSubview(answerLabel_);
    iconHeight_ = icon ? 1.1 * font.pointSize : 0;
    // A 15 point font gives a 16.5 high icon, and a 40 x 50 image then a width of 13.2. The height
    // test keeps an empty image from dividing by zero.
    double ratio = icon && icon->size().height > 0 ? icon->size().width / icon->size().height : 0;
    iconWidth_ = iconHeight_ * ratio;
    std::map<std::string, Panelry::ViewRef> views{{"icon", iconView_}, {"answerLabel", answerLabel_}};
    addConstraints(Panelry::constraintsWithVisualFormat("H:|[icon]-(8)-[answerLabel]|", {}, views));
    addConstraints(Panelry::constraintsWithVisualFormat("V:|[answerLabel]|", {}, views));
    addConstraint(LayoutConstraint::make(iconView_, LayoutAttribute::CenterY, LayoutRelation::Equal,
                                         shared_from_this(), LayoutAttribute::CenterY));
    addConstraint(LayoutConstraint::make(iconView_, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                         LayoutAttribute::NotAnAttribute, 1, iconHeight_));
    addConstraint(LayoutConstraint::make(iconView_, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                         LayoutAttribute::NotAnAttribute, 1, iconWidth_));
}

// The 8 repeats the gap in the horizontal constraints, which remains even without an icon. With a
// 13.2 wide icon, a 200 wide row leaves 178.8 for the text.
void PLRFileAttachmentView::didChangeFrame() {
    if (answerLabel_)
        answerLabel_->setPreferredMaxLayoutWidth(std::max(0.0, frame().width() - iconWidth_ - 8));
}

Panelry::Size PLRFileAttachmentView::intrinsicContentSize() const {
    return {-1, std::max(answerLabel_ ? answerLabel_->intrinsicContentSize().height : 0, iconHeight_)};
}
