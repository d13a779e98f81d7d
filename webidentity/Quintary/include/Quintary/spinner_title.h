// KRN_OOPASpinnerTitle: the web page's navigation-bar title, a bold label with a gray spinner on
// its left.
#pragma once

#include <Panelry/controls.h>

#include <memory>
#include <string>

namespace Quintary {

// Joins a label and an activity indicator in one view and forwards to them. The title text and the
// animation state live in those two objects and are not copied here, so the getters cannot fall
// out of step with what they show.
class KRN_OOPASpinnerTitle : public Panelry::View {
public:
    static std::shared_ptr<KRN_OOPASpinnerTitle> make();
    KRN_OOPASpinnerTitle();
    ~KRN_OOPASpinnerTitle() override;
    std::string className() const override { return "KRN_OOPASpinnerTitle"; }

    const std::string &title() const { return titleView_->text(); }
    void setTitle(std::string title);
    void startAnimating() { spinner_->startAnimating(); }
    void stopAnimating() { spinner_->stopAnimating(); }
    bool isAnimating() const { return spinner_->isAnimating(); }

    Panelry::Size sizeThatFits(Panelry::Size size) const override;
    void layoutSubviews() override;

    const Panelry::Label &titleView() const { return *titleView_; }
    const Panelry::ActivityIndicatorView &spinner() const { return *spinner_; }

private:
    // The inline methods above dereference both pointers unchecked, so they must be set before the
    // first call.
    std::shared_ptr<Panelry::Label> titleView_;
    std::shared_ptr<Panelry::ActivityIndicatorView> spinner_;
};

} // namespace Quintary
