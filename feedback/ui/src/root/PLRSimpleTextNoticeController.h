// A notice made of a title and an optional subtitle, multi-line labels whose texts the storyboard
// gives; they wrap at the width layout gave them.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/view_controller.h>

#include <memory>

class PLRSimpleTextNoticeController : public Panelry::ViewController {
public:
    std::string className() const override { return "PLRSimpleTextNoticeController"; }

    std::shared_ptr<Panelry::Label> titleLabel() const { return titleLabel_.lock(); }
    void setTitleLabel(const std::shared_ptr<Panelry::Label> &label) { titleLabel_ = label; }
    std::shared_ptr<Panelry::Label> subtitleLabel() const { return subtitleLabel_.lock(); }
    void setSubtitleLabel(const std::shared_ptr<Panelry::Label> &label) { subtitleLabel_ = label; }

    void viewDidLayoutSubviews() override;

private:
    std::weak_ptr<Panelry::Label> titleLabel_;
    std::weak_ptr<Panelry::Label> subtitleLabel_;
};
