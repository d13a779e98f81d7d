// The terms screen: the session's terms (the downloaded text, else the application's own), AGREE
// and DISAGREE, and on agreeing with several devices the question which devices take part.
//
// Invariants: the delegate is held weakly and told once per choice, on the main thread; declining
// only asks the application to return to the one that opened it.
#pragma once

#include <Panelry/alert.h>
#include <Panelry/text_input.h>
#include <Panelry/view_controller.h>

#include <memory>

namespace Diagnostics {

class VKRTermsConditionsViewControllerDelegate {
public:
    virtual ~VKRTermsConditionsViewControllerDelegate() = default;
    // true: all devices; false: only this one.
    virtual void didAgreeToTermsIncludingMultipleDevices(bool multipleDevices) = 0;
};

class VKRTermsConditionsViewController : public Panelry::ViewController {
public:
    static std::shared_ptr<VKRTermsConditionsViewController>
    initWithMultipleDevices(bool multipleDevices,
                            std::weak_ptr<VKRTermsConditionsViewControllerDelegate> delegate);
    VKRTermsConditionsViewController(bool multipleDevices,
                                     std::weak_ptr<VKRTermsConditionsViewControllerDelegate> delegate)
        : multipleDevices_(multipleDevices), delegate_(std::move(delegate)) {}
    std::string className() const override { return "VKRTermsConditionsViewController"; }

    bool multipleDevices() const { return multipleDevices_; }
    const std::shared_ptr<Panelry::TextView> &termsText() const { return termsText_; }

    void viewDidLoad() override;
    void agree(Panelry::BarButtonItem &sender);
    void disagree();

    // The key of the terms and the text chosen for it.
    static const char *termsKey(bool multipleDevices);
    static std::string termsTextFor(bool multipleDevices);
    // The text view's content: on a phone the title first, in the title's style.
    static Panelry::StyledText styledTerms(bool phone, const std::string &terms);

private:
    void answer(bool multipleDevices);
    bool multipleDevices_ = false;
    std::weak_ptr<VKRTermsConditionsViewControllerDelegate> delegate_;
    std::shared_ptr<Panelry::TextView> termsText_;
};

} // namespace Diagnostics
