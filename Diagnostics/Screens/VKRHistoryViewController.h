// The history screen: the suites started in this session with the time each began, in start order,
// as a table of value-style cells; the history is the copy it was given before presentation.
#pragma once

#include <Panelry/table_view_controller.h>

#include <foundation/date_format.h>
#include <foundation/value.h>

#include <optional>

#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr const char *kVKRHistoryCellIdentifier = "historyCell";
inline constexpr double kVKRHistoryRowHeight = 44;

struct VKRHistoryEntry {
    std::string suiteName;
    platform::Date time;
    bool operator==(const VKRHistoryEntry &) const = default;
};

class VKRHistoryViewCell : public Panelry::TableViewCell {
public:
    explicit VKRHistoryViewCell(std::string reuseIdentifier = kVKRHistoryCellIdentifier)
        : Panelry::TableViewCell(Panelry::TableViewCellStyle::Value1, std::move(reuseIdentifier)) {}
    std::string className() const override { return "VKRHistoryViewCell"; }
};

class VKRHistoryViewController : public Panelry::TableViewController {
public:
    static std::shared_ptr<VKRHistoryViewController> make() {
        return std::make_shared<VKRHistoryViewController>();
    }
    std::string className() const override { return "VKRHistoryViewController"; }

    const std::vector<VKRHistoryEntry> &history() const { return history_; }
    void setHistory(std::vector<VKRHistoryEntry> history) { history_ = std::move(history); }
    void dismiss();

    // A time as the rows show it: short time, no date, in the user's locale and time zone.
    static std::string formattedTime(platform::Date time);

    void viewDidLoad() override;
    int numberOfSections(Panelry::TableView &) override { return 1; }
    int numberOfRows(Panelry::TableView &, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    std::optional<double> heightForRow(Panelry::TableView &, Panelry::IndexPath) override {
        return kVKRHistoryRowHeight;
    }

private:
    std::vector<VKRHistoryEntry> history_;
    std::optional<platform::DateFormatter> formatter_;
};

} // namespace Diagnostics
