/*
 * Lists suite names with their start times and closes on Done. viewDidLoad sets up the bar button
 * and registers the cell kind that cellForRow later asks for by the same identifier. The table
 * pulls its row count and cells from history_, so setHistory has to come before the table is
 * loaded: it only stores the entries and does not refresh rows.
 */
#include "VKRHistoryViewController.h"

#include "VKRLocalizationBundle.h"

#include <foundation/date_format.h>
#include <foundation/process.h>

namespace Diagnostics {

namespace {

// A zone name that cannot be resolved falls back to UTC, so there is a zone to format with in
// either case.
platform::DateFormatter shortTimeFormatter() {
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    return platform::DateFormatter::withStyles(platform::DateStyle::None, platform::DateStyle::Short,
                                               platform::Locale{platform::process::locale()}, zone);
}

} // namespace

// Builds a new formatter on each call, unlike cellForRow, which keeps one for its rows.
std::string VKRHistoryViewController::formattedTime(platform::Date time) {
    return shortTimeFormatter().string(time);
}

void VKRHistoryViewController::viewDidLoad() {
    // The screen holds the bar button and the button holds this handler, so a strong pointer here
    // would form a cycle and keep the screen alive.
    std::weak_ptr<VKRHistoryViewController> weak =
        std::static_pointer_cast<VKRHistoryViewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(
        Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Done, [weak](Panelry::BarButtonItem &) {
            if (auto self = weak.lock())
                self->dismiss();
        }));
    setTitle(VKRApplicationString("HISTORY"));
    navigationItem().setTitle(title());
    auto table = tableView();
    table->setOpaque(false);
    table->setBounces(true);
    table->setAllowsSelection(false);
    table->setBackgroundColor(Panelry::Color::whiteColor());
    table->registerCell(kVKRHistoryCellIdentifier, [](const std::string &identifier) {
        return std::make_shared<VKRHistoryViewCell>(identifier);
    });
}

void VKRHistoryViewController::dismiss() { dismissViewControllerAnimated(true); }

int VKRHistoryViewController::numberOfRows(Panelry::TableView &, int section) {
    return section == 0 ? static_cast<int>(history_.size()) : 0;
}

Panelry::CellRef VKRHistoryViewController::cellForRow(Panelry::TableView &table, Panelry::IndexPath path) {
    Panelry::CellRef cell = table.dequeueReusableCell(kVKRHistoryCellIdentifier, path);
    // The spare cell takes the default identifier, the same one viewDidLoad registers.
    if (!cell)
        cell = std::make_shared<VKRHistoryViewCell>();
    if (path.row >= 0 && static_cast<size_t>(path.row) < history_.size()) {
        const VKRHistoryEntry &entry = history_[static_cast<size_t>(path.row)];
        cell->textLabel()->setText(entry.suiteName);
        // One formatter per opening: the locale and zone are those of the moment it was opened.
        if (!formatter_)
            formatter_ = shortTimeFormatter();
        cell->detailTextLabel()->setText(formatter_->string(entry.time));
    }
    return cell;
}

} // namespace Diagnostics
