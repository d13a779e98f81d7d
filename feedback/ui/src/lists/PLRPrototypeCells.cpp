/*
 * Keeps cell factories under their reuse identifier, a later add replacing an earlier one, and
 * registers them in identifier order.
 */
#include "lists/PLRPrototypeCells.h"

void PLRPrototypeCells::add(std::string reuseIdentifier, Panelry::TableView::CellFactory factory) {
    factories_[std::move(reuseIdentifier)] = std::move(factory);
}

void PLRPrototypeCells::registerOn(Panelry::TableView &table) const {
    for (const auto &[identifier, factory] : factories_)
        table.registerCell(identifier, factory);
}
