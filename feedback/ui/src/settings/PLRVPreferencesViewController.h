// The settings sheet: the application's name and version, turning the privacy and legal warnings
// back on, and signing out (warning first while reports are still uploading, and cancelling those).
#pragma once

#include <Panelry/controls.h>
#include <Panelry/table_view_controller.h>

#include <foundation/notification_center.h>

#include <memory>
#include <string>
#include <vector>

class PLRVPreferencesViewController : public Panelry::TableViewController {
public:
    // Grouped table.
    PLRVPreferencesViewController() : Panelry::TableViewController(1) {}
    std::string className() const override { return "PLRVPreferencesViewController"; }

    // Outlets.
    std::shared_ptr<Panelry::TableViewCell> resetWarningsCell() const { return resetWarningsCell_.lock(); }
    const std::shared_ptr<Panelry::Label> &versionLabel() const { return versionLabel_; }

    // YES when there is something to reset: the privacy notice suppressed (for good, or by the
    // per-user key), or a legal version accepted.
    bool isWarningsOn() const;
    void resetWarnings();
    void updateFooter();

    void didTapDone(const Panelry::BarButtonItem *sender);
    void didTapSignOut(const Panelry::TableViewCell *sender);
    void didResetWarnings(const Panelry::TableViewCell *sender);

    // The table reloads alongside a size change.
    void viewWillTransitionToSize(Panelry::Size size);

    void loadView() override;
    void viewDidLoad() override;

    int numberOfSections(Panelry::TableView &) override;
    int numberOfRows(Panelry::TableView &, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &, Panelry::IndexPath path) override;
    void didSelectRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;

private:
    // The sheet's static rows, by section (one row each).
    std::vector<Panelry::CellRef> cells_;
    std::weak_ptr<Panelry::TableViewCell> resetWarningsCell_;
    std::shared_ptr<Panelry::Label> versionLabel_;
    platform::ObserverToken textSizeObserver_;
};
