// The prototype cells a storyboard scene gives its table: factories by reuse identifier, put on
// the table once its view has loaded.
#pragma once

#include <Panelry/table_view.h>

#include <map>
#include <string>

class PLRPrototypeCells {
public:
    void add(std::string reuseIdentifier, Panelry::TableView::CellFactory factory);
    void registerOn(Panelry::TableView &table) const;

private:
    std::map<std::string, Panelry::TableView::CellFactory> factories_;
};
