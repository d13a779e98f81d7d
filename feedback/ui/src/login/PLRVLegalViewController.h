// The legal agreement shown at start-up while the participant has not accepted its current version.
// Accepting records the version and lets the login flow go on; declining only explains that there
// is no way past it.
#pragma once

#include <Panelry/bar_items.h>
#include <Panelry/text_input.h>
#include <Panelry/view_controller.h>

#include <memory>
#include <string>

class PLRVLegalViewController : public Panelry::ViewController {
public:
    std::string className() const override { return "PLRVLegalViewController"; }

    std::shared_ptr<Panelry::TextView> textView() const { return textView_.lock(); }
    std::shared_ptr<Panelry::BarButtonItem> acceptButton() const { return acceptButton_.lock(); }
    std::shared_ptr<Panelry::BarButtonItem> declineButton() const { return declineButton_.lock(); }

    void loadView() override;
    void viewDidLoad() override;

    void accept(const Panelry::BarButtonItem *sender);
    void decline(const Panelry::BarButtonItem *sender);

private:
    std::weak_ptr<Panelry::TextView> textView_;
    std::weak_ptr<Panelry::BarButtonItem> acceptButton_;
    std::weak_ptr<Panelry::BarButtonItem> declineButton_;
};
