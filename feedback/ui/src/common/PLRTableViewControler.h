// The base of the project list and the mailbox lists: a table controller that reloads itself
// whenever the preferred text size changes.
#pragma once

#include <Panelry/table_view_controller.h>

#include <foundation/notification_center.h>

class PLRTableViewControler : public Panelry::TableViewController {
public:
    explicit PLRTableViewControler(int style = 0) : Panelry::TableViewController(style) {}
    std::string className() const override { return "PLRTableViewControler"; }

    // Subclasses provide it; the base raises the internal-inconsistency exception.
    virtual void reloadView();
    void viewDidLoad() override;

private:
    platform::ObserverToken textSizeObserver_;
};
