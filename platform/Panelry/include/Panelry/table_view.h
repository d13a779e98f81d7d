// Table views: sections of rows from a data source, cells with the default and value-1 styles,
// headers and footers (kept as views while in view), selection (single and multiple), editing, swipe and row
// actions, animated reloads (counted), reuse, and the scroll target.
//
// Invariants:
// - Rows are built from the data source on reload; only the rows inside the visible bounds (every
//   row when the table has no height yet) have cells. A cell leaving view goes to the reuse pool of
//   its identifier and comes back through dequeue after prepareForReuse.
// - Every reload, insert, delete and move is counted by kind, so tests read what the caller asked.
// - Selection answers index paths in ascending order.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/scroll_view.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Panelry {

enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class CellAccessory {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3,
    DetailButton = 4
};
enum class CellEditingStyle { None = 0, Delete = 1, Insert = 2 };
enum class TableRowAnimation { Fade = 0, Right, Left, Top, Bottom, None, Middle, Automatic = 100 };
enum class ScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };

// A section's header as the table shows it: its title in a label the delegate may restyle.
class TableViewHeaderFooterView : public View {
public:
    TableViewHeaderFooterView();
    std::string className() const override { return "TableViewHeaderFooterView"; }
    const std::shared_ptr<Label> &textLabel() const { return textLabel_; }

private:
    std::shared_ptr<Label> textLabel_ = std::make_shared<Label>();
};

class TableViewCell : public View {
public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default,
                           std::string reuseIdentifier = {});
    std::string className() const override { return "TableViewCell"; }

    TableViewCellStyle style() const { return style_; }
    const std::string &reuseIdentifier() const { return reuseIdentifier_; }
    const std::shared_ptr<Label> &textLabel() const { return textLabel_; }
    // nullptr for the default style, which has no detail label.
    const std::shared_ptr<Label> &detailTextLabel() const { return detailTextLabel_; }
    const std::shared_ptr<ImageView> &imageView() const { return imageView_; }
    const ViewRef &contentView() const { return contentView_; }
    CellAccessory accessoryType() const { return accessory_; }
    void setAccessoryType(CellAccessory a) { accessory_ = a; }
    const ViewRef &accessoryView() const { return accessoryView_; }
    void setAccessoryView(ViewRef v);
    int selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(int s) { selectionStyle_ = s; }
    // Where the separator under the cell starts and ends (a huge left inset hides it).
    EdgeInsets separatorInset() const { return cellSeparatorInset_; }
    void setSeparatorInset(EdgeInsets e) { cellSeparatorInset_ = e; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);
    virtual void prepareForReuse() {}

    std::string displayedText() const override;
    bool isAccessibilityElement() const override { return accessibilityElementSetting().value_or(true); }
    std::string accessibilityLabel() const override;
    AccessibilityTraits accessibilityTraits() const override;
    std::vector<std::string> dumpFacts() const override;
    void layoutSubviews() override;

private:
    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    ViewRef contentView_ = View::make();
    std::shared_ptr<Label> textLabel_ = std::make_shared<Label>();
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_ = std::make_shared<ImageView>();
    CellAccessory accessory_ = CellAccessory::None;
    ViewRef accessoryView_;
    int selectionStyle_ = 3;
    EdgeInsets cellSeparatorInset_{0, 15, 0, 0};
    bool selected_ = false;
    bool editing_ = false;
};
using CellRef = std::shared_ptr<TableViewCell>;

// A swipe (contextual) action, or an older row action: a title, a style (0 normal, 1 destructive)
// and a handler. The handler's completion tells whether the action was performed.
class ContextualAction {
public:
    using Handler =
        std::function<void(ContextualAction &action, View *sourceView, std::function<void(bool)> completion)>;
    static std::shared_ptr<ContextualAction> make(int style, std::string title, Handler handler);
    int style() const { return style_; }
    const std::string &title() const { return title_; }
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> c) { background_ = c; }
    void perform(View *sourceView, std::function<void(bool)> completion);

private:
    int style_ = 0;
    std::string title_;
    Handler handler_;
    std::optional<Color> background_;
};
using ActionRef = std::shared_ptr<ContextualAction>;

struct SwipeActionsConfiguration {
    std::vector<ActionRef> actions;
    bool performsFirstActionWithFullSwipe = true;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView &) { return 1; }
    virtual int numberOfRows(TableView &tv, int section) = 0;
    virtual CellRef cellForRow(TableView &tv, IndexPath path) = 0;
    virtual std::optional<std::string> titleForHeader(TableView &, int) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooter(TableView &, int) { return std::nullopt; }
    virtual bool canEditRow(TableView &, IndexPath) { return true; }
    virtual void commitEditingStyle(TableView &, CellEditingStyle, IndexPath) {}
    virtual bool canMoveRow(TableView &, IndexPath) { return false; }
    virtual void moveRow(TableView &, IndexPath, IndexPath) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> heightForRow(TableView &, IndexPath) { return std::nullopt; }
    virtual std::optional<double> heightForHeader(TableView &, int) { return std::nullopt; }
    virtual std::optional<double> heightForFooter(TableView &, int) { return std::nullopt; }
    virtual ViewRef viewForHeader(TableView &, int) { return nullptr; }
    virtual ViewRef viewForFooter(TableView &, int) { return nullptr; }
    // nullopt refuses the selection; otherwise the path to select.
    virtual std::optional<IndexPath> willSelectRow(TableView &, IndexPath path) { return path; }
    virtual void didSelectRow(TableView &, IndexPath) {}
    virtual void didDeselectRow(TableView &, IndexPath) {}
    virtual void willDisplayCell(TableView &, TableViewCell &, IndexPath) {}
    // A section's header is about to show: the delegate's own view, or the table's header view.
    virtual void willDisplayHeaderView(TableView &, View &, int) {}
    virtual void accessoryButtonTapped(TableView &, IndexPath) {}
    virtual CellEditingStyle editingStyleForRow(TableView &, IndexPath) { return CellEditingStyle::Delete; }
    // Swipe actions from the trailing edge (nullopt: none from this call).
    virtual std::optional<SwipeActionsConfiguration> trailingSwipeActions(TableView &, IndexPath) {
        return std::nullopt;
    }
    virtual std::optional<SwipeActionsConfiguration> leadingSwipeActions(TableView &, IndexPath) {
        return std::nullopt;
    }
    // The older row actions, consulted when no trailing configuration is given.
    virtual std::vector<ActionRef> editActionsForRow(TableView &, IndexPath) { return {}; }
};

class TableView : public ScrollView {
public:
    using CellFactory = std::function<CellRef(const std::string &reuseIdentifier)>;
    explicit TableView(Rect frame = {}, int style = 0);
    std::string className() const override { return "TableView"; }

    int style() const { return style_; } // 0 plain, 1 grouped, 2 inset grouped
    void setDataSource(std::weak_ptr<TableViewDataSource> d) { dataSource_ = std::move(d); }
    void setTableDelegate(std::weak_ptr<TableViewDelegate> d);
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h) { rowHeight_ = h; }
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
    int separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(int s) { separatorStyle_ = s; }
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(EdgeInsets e) { separatorInset_ = e; }
    const ViewRef &tableHeaderView() const { return headerView_; }
    void setTableHeaderView(ViewRef v);
    const ViewRef &tableFooterView() const { return footerView_; }
    void setTableFooterView(ViewRef v);

    // ---- Cells and reuse ----
    void registerCell(const std::string &reuseIdentifier, CellFactory factory);
    // A cell from the pool, or a new one from the registered factory, or nullptr.
    CellRef dequeueReusableCell(const std::string &reuseIdentifier);
    CellRef dequeueReusableCell(const std::string &reuseIdentifier, IndexPath path);
    // The cell on screen for the path, or nullptr.
    CellRef cellForRow(IndexPath path) const;
    std::vector<CellRef> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell &cell) const;
    int numberOfSections() const { return static_cast<int>(rowCounts_.size()); }
    int numberOfRows(int section) const;
    Rect rectForRow(IndexPath path) const;
    std::optional<std::string> headerTitle(int section) const;
    std::optional<std::string> footerTitle(int section) const;
    // The header view of a section that has been shown, or nullptr.
    ViewRef headerViewForSection(int section) const;
    // The footer view of a section in view (the delegate's, else one showing its title), or nullptr.
    ViewRef footerViewForSection(int section) const;

    // ---- Reloads (counted) ----
    void reloadData();
    void reloadSections(const std::vector<int> &sections, TableRowAnimation animation);
    void reloadRows(const std::vector<IndexPath> &paths, TableRowAnimation animation);
    void insertRows(const std::vector<IndexPath> &paths, TableRowAnimation animation);
    void deleteRows(const std::vector<IndexPath> &paths, TableRowAnimation animation);
    void insertSections(const std::vector<int> &sections, TableRowAnimation animation);
    void deleteSections(const std::vector<int> &sections, TableRowAnimation animation);
    void beginUpdates();
    void endUpdates();
    struct Counters {
        int reloadData = 0;
        int reloadSections = 0;
        int reloadRows = 0;
        int insertRows = 0;
        int deleteRows = 0;
        int insertSections = 0;
        int deleteSections = 0;
        int updateBlocks = 0;
        TableRowAnimation lastAnimation = TableRowAnimation::None;
    };
    const Counters &counters() const { return counters_; }

    // ---- Selection ----
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool on) { allowsMultiple_ = on; }
    bool allowsMultipleSelectionDuringEditing() const { return allowsMultipleEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool on) { allowsMultipleEditing_ = on; }
    void selectRow(std::optional<IndexPath> path, bool animated, ScrollPosition position);
    void deselectRow(IndexPath path, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;
    // A person's tap on a row: will-select, selection (toggling in multiple mode), did-select.
    void tapRow(IndexPath path);

    // ---- Editing ----
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // The swipe actions a person sees for a row: the trailing configuration, else the row actions.
    std::vector<ActionRef> swipeActionsForRow(IndexPath path);
    // A person's tap on the delete control of a row in editing mode.
    void commitDelete(IndexPath path);

    // ---- Scrolling ----
    void scrollToRow(IndexPath path, ScrollPosition position, bool animated);
    // The last row scrolled to (scrollToRow or selectRow with a position).
    std::optional<IndexPath> scrollTarget() const { return scrollTarget_; }

    void layoutSubviews() override;
    std::vector<std::string> dumpFacts() const override;

private:
    void load();
    std::vector<IndexPath> rowsInBounds() const;
    void rebuildRowCounts();
    void refreshVisibleCells();
    double heightOf(IndexPath path) const;
    double headerHeightOf(int section) const;
    double footerHeightOf(int section) const;
    Rect rectForHeader(int section) const;
    Rect rectForFooter(int section) const;
    // Gives each section header in view its view, and tells the delegate; then the footers.
    void refreshSectionHeaders(const Rect &shown);
    void refreshSectionFooters(const Rect &shown);
    bool multipleSelectionNow() const;

    int style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = 44;
    double estimatedRowHeight_ = 0;
    int separatorStyle_ = 1;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    ViewRef headerView_;
    ViewRef footerView_;
    std::vector<int> rowCounts_;
    std::vector<std::optional<std::string>> headers_;
    std::vector<std::optional<std::string>> footers_;
    std::map<IndexPath, CellRef> visible_;
    std::map<int, ViewRef> sectionHeaders_;
    std::map<int, ViewRef> sectionFooters_;
    std::map<std::string, std::vector<CellRef>> pool_;
    std::map<std::string, CellFactory> factories_;
    std::set<IndexPath> selected_;
    Counters counters_;
    int updateDepth_ = 0;
    bool allowsSelection_ = true;
    bool allowsMultiple_ = false;
    bool allowsMultipleEditing_ = false;
    bool editing_ = false;
    bool loaded_ = false;
    std::optional<IndexPath> scrollTarget_;
};

} // namespace Panelry
