// The table view controller.
#include <Panelry/table_view_controller.h>

#include <Panelry/application.h>

namespace Panelry {

// Makes the controller the data source and delegate of the table it creates, and passes its
// appearance and edit mode on to that table.
std::shared_ptr<TableView> TableViewController::tableView() {
    return std::dynamic_pointer_cast<TableView>(view());
}

void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Application::shared().screen().bounds(), style_);
    auto self = std::dynamic_pointer_cast<TableViewController>(shared_from_this());
    // Weak references, because the controller holds the table as its view and a strong one back
    // would keep both alive.
    table->setDataSource(std::weak_ptr<TableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<TableViewDelegate>(self));
    setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!clearsSelection_ || !table)
        return;
    // The list is a copy, so deselecting inside the loop does not disturb the iteration.
    for (const auto &path : table->indexPathsForSelectedRows())
        table->deselectRow(path, animated);
}

void TableViewController::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    if (auto table = tableView())
        table->setEditing(editing, animated);
}

} // namespace Panelry
