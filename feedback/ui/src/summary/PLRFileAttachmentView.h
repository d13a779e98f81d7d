// One file row of a group that collects files: the file's icon and its name on one line, or, for a
// file still missing, the requirement's icon and name.
//
// Invariants: built once; the icon is 1.1 x the font's point size high and keeps its image's
// aspect; a row without an icon has an icon area of zero width. The row's height is the taller of
// its label and its icon.
#pragma once

#include <Panelry/controls.h>

#include <memory>
#include <optional>
#include <string>

class PLRFileRequirement;

class PLRFileAttachmentView : public Panelry::View {
public:
    // Call initializeWithFileName once it is owned (make() does both).
    explicit PLRFileAttachmentView(std::shared_ptr<PLRFileRequirement> requirement);
    static std::shared_ptr<PLRFileAttachmentView> make(const std::optional<std::string> &fileName,
                                                       std::shared_ptr<PLRFileRequirement> requirement,
                                                       Panelry::Font font, Panelry::Color textColor);
    std::string className() const override { return "PLRFileAttachmentView"; }

    void initializeWithFileName(const std::optional<std::string> &fileName, Panelry::Font font,
                                Panelry::Color textColor);

    const std::shared_ptr<PLRFileRequirement> &requirement() const { return requirement_; }
    const std::shared_ptr<Panelry::Label> &answerLabel() const { return answerLabel_; }
    const std::shared_ptr<Panelry::ImageView> &iconView() const { return iconView_; }
    Panelry::Size intrinsicContentSize() const override;

protected:
    // A long name wraps within the width left beside the icon.
    void didChangeFrame() override;

private:
    std::shared_ptr<PLRFileRequirement> requirement_;
    std::shared_ptr<Panelry::Label> answerLabel_;
    std::shared_ptr<Panelry::ImageView> iconView_;
    double iconHeight_ = 0;
    double iconWidth_ = 0;
};
