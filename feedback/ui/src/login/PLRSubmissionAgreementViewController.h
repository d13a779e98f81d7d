// The privacy notice before a report is sent: the participant agrees once, agrees for good, or
// refuses; the answer goes back to the bug-form editor through its two unwind actions.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/text_input.h>
#include <Panelry/view_controller.h>

#include <memory>
#include <string>

class PLRSubmissionAgreementViewController : public Panelry::ViewController {
public:
    std::string className() const override { return "PLRSubmissionAgreementViewController"; }

    const std::shared_ptr<Panelry::TextView> &legalTextView() const { return legalTextView_; }

    void loadView() override;
    void viewDidLoad() override;

    void didPressAgreeButton(const Panelry::Control *sender);
    void didPressAlwaysAgreeButton(const Panelry::Control *sender);
    void didPressDisagreeButton(const Panelry::Control *sender);

private:
    void answer(bool suppressFromNowOn, const std::string &unwindIdentifier);

    std::shared_ptr<Panelry::TextView> legalTextView_;
};
