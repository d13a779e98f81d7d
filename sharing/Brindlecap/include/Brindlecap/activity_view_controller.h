// The invitation sheet: the platform's activity sheet over the share link, whose mail and message
// composers get the host's filled invitation texts in place of the bare link.
//
// Invariants: the base prepares every activity first; only a mail (with a non-empty mail body) or a
// message (with a non-empty message body) is changed after it, the mail body marked as HTML.
#pragma once

#include <Panelry/system_controllers.h>

#include <optional>
#include <string>
#include <vector>

namespace Brindlecap {

class _UIBrindlecapActivityViewController : public Panelry::ActivityViewController {
public:
    explicit _UIBrindlecapActivityViewController(std::vector<std::string> activityItems)
        : ActivityViewController(std::move(activityItems)) {}
    std::string className() const override { return "_UIBrindlecapActivityViewController"; }

    const std::optional<std::string> &mailBody() const { return mailBody_; }
    void setMailBody(std::optional<std::string> text) { mailBody_ = std::move(text); }
    const std::optional<std::string> &mailSubject() const { return mailSubject_; }
    void setMailSubject(std::optional<std::string> text) { mailSubject_ = std::move(text); }
    const std::optional<std::string> &messageBody() const { return messageBody_; }
    void setMessageBody(std::optional<std::string> text) { messageBody_ = std::move(text); }

    void prepareActivity(Panelry::Activity &activity) override;

private:
    std::optional<std::string> mailBody_, mailSubject_, messageBody_;
};

} // namespace Brindlecap
