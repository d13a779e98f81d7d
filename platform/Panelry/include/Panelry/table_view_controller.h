// A controller whose view is a table it feeds and answers for: subclasses override the data source
// and delegate calls they need.
//
// Invariants: the table is made by loadView with the controller as data source and delegate (held
// weakly, the controller owns the table through its view); tableView() loads the view on first use.
#pragma once

#include <Panelry/table_view.h>
#include <Panelry/view_controller.h>

#include <memory>

namespace Panelry {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    // style: 0 plain, 1 grouped, 2 inset grouped.
    explicit TableViewController(int style = 0) : style_(style) {}
    std::string className() const override { return "TableViewController"; }

    std::shared_ptr<TableView> tableView();
    // Whether a row selected when the table last left the screen is deselected as it comes back.
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool on) { clearsSelection_ = on; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    int numberOfRows(TableView &, int) override { return 0; }
    CellRef cellForRow(TableView &, IndexPath) override { return nullptr; }

private:
    int style_;
    bool clearsSelection_ = true;
};

} // namespace Panelry
