// The share table's static data source: section dictionaries (the keys below) turned into the rows of
// one table, whose radio and toggle rows stand for values of a target by key and whose action rows
// call the target's actions by name; link rows offer "Copy Link".
//
// Invariants: main thread only. Keys and actions reach the target through its fixed registry
// (`_UIShareTableTarget`); a name the target does not know is logged and reported to the assertion
// handler, and changes nothing. Rows whose "enabled" is present and false never highlight or act.
#pragma once

#include <Panelry/table_view.h>

#include <foundation/notification_center.h>
#include <foundation/value.h>

#include <memory>
#include <string>

namespace Brindlecap {

inline constexpr const char *_UIShareSectionTitle = "title";
inline constexpr const char *_UIShareSectionItems = "items";
inline constexpr const char *_UIShareSectionFooter = "footer";
inline constexpr const char *_UIShareSectionHeaderHeight = "hheight";
inline constexpr const char *_UIShareSectionFooterHeight = "fheight";
inline constexpr const char *_UIShareElementTitle = "title";
inline constexpr const char *_UIShareElementDetail = "detail";
inline constexpr const char *_UIShareElementType = "type";
inline constexpr const char *_UIShareElementCellType = "celltype";
inline constexpr const char *_UIShareElementKey = "key";
inline constexpr const char *_UIShareElementValue = "value";
inline constexpr const char *_UIShareElementAction = "action";
inline constexpr const char *_UIShareElementDestructive = "destructive";
inline constexpr const char *_UIShareElementEnabled = "enabled";
inline constexpr const char *_UIShareElementTypeToggle = "toggle";
inline constexpr const char *_UIShareElementTypeRadio = "radio";
inline constexpr const char *_UIShareElementTypeAction = "action";
inline constexpr const char *_UIShareElementTypeLink = "link";
inline constexpr const char *_UIShareElementCellTypeCentered = "centered";

// What rows may read, write and call, by name: a fixed registry of its owner.
class _UIShareTableTarget {
public:
    virtual ~_UIShareTableTarget() = default;
    // Null for a key the registry lacks.
    virtual platform::Value valueForKey(const std::string &key) = 0;
    // False for a key the registry lacks.
    virtual bool setValueForKey(const std::string &key, const platform::Value &value) = 0;
    // False for an action the registry lacks; `sender` is the row's cell or a toggle row's switch.
    virtual bool performAction(const std::string &name, Panelry::View &sender) = 0;
};

// Always the value-1 style (text left, detail right).
class _UIShareDetailTableViewCell : public Panelry::TableViewCell {
public:
    explicit _UIShareDetailTableViewCell(std::string reuseIdentifier)
        : TableViewCell(Panelry::TableViewCellStyle::Value1, std::move(reuseIdentifier)) {}
    std::string className() const override { return "_UIShareDetailTableViewCell"; }
};

// The link row's cell: gray footnote text; "Copy Link" puts its text on the general pasteboard.
class _UIShareDetailTableViewLinkCell : public Panelry::TableViewCell {
public:
    explicit _UIShareDetailTableViewLinkCell(std::string reuseIdentifier);
    std::string className() const override { return "_UIShareDetailTableViewLinkCell"; }
    bool canBecomeFirstResponder() const override { return true; }
    void copyLink();
};

class _UIShareTableStaticDataSource : public Panelry::TableViewDataSource,
                                      public Panelry::TableViewDelegate,
                                      public _UIShareTableTarget,
                                      public std::enable_shared_from_this<_UIShareTableStaticDataSource> {
public:
    // Becomes the table's data source and delegate and registers the cells under their identifiers.
    static std::shared_ptr<_UIShareTableStaticDataSource>
    initWithTableView(const std::shared_ptr<Panelry::TableView> &table);
    ~_UIShareTableStaticDataSource() override;

    const platform::Value &sections() const { return sections_; }
    void setSections(platform::Value sections);
    _UIShareTableTarget *defaultTarget() const { return defaultTarget_; }
    void setDefaultTarget(_UIShareTableTarget *target) { defaultTarget_ = target; }
    // The default target, else the data source itself (whose registry is empty).
    _UIShareTableTarget &target() { return defaultTarget_ ? *defaultTarget_ : *this; }
    std::shared_ptr<Panelry::TableView> tableView() const { return table_.lock(); }
    // The element at a path (null when there is none).
    const platform::Value &element(Panelry::IndexPath path) const;

    // Data source.
    int numberOfSections(Panelry::TableView &) override;
    int numberOfRows(Panelry::TableView &, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    std::optional<std::string> titleForHeader(Panelry::TableView &, int section) override;
    std::optional<std::string> titleForFooter(Panelry::TableView &, int section) override;
    bool canEditRow(Panelry::TableView &, Panelry::IndexPath) override { return false; }

    // Delegate.
    void willDisplayCell(Panelry::TableView &, Panelry::TableViewCell &cell,
                         Panelry::IndexPath path) override;
    bool shouldHighlightRow(Panelry::TableView &, Panelry::IndexPath path);
    void didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    Panelry::ViewRef viewForHeader(Panelry::TableView &, int section) override;
    Panelry::ViewRef viewForFooter(Panelry::TableView &, int section) override;
    void willDisplayHeaderView(Panelry::TableView &table, Panelry::View &view, int section) override;
    std::optional<double> heightForHeader(Panelry::TableView &, int section) override;
    std::optional<double> heightForFooter(Panelry::TableView &, int section) override;
    bool shouldDrawTopSeparatorForSection(Panelry::TableView &, int) { return true; }
    bool canPerformAction(const std::string &action) const { return action == "copyLink:"; }
    void menuWillHide();

    // The data source's own registry: empty.
    platform::Value valueForKey(const std::string &key) override;
    bool setValueForKey(const std::string &key, const platform::Value &value) override;
    bool performAction(const std::string &name, Panelry::View &sender) override;

private:
    _UIShareTableStaticDataSource() = default;
    const platform::Value &section(int index) const;
    void showCopyLinkMenu(Panelry::TableView &table, const std::shared_ptr<Panelry::TableViewCell> &cell);

    platform::Value sections_ = platform::Value::array({});
    _UIShareTableTarget *defaultTarget_ = nullptr;
    std::weak_ptr<Panelry::TableView> table_;
    platform::ObserverToken menuObserver_;
};

// Reports a key or action name that a registry lacks: a log line and the assertion handler.
void reportUnknownName(const std::string &kind, const std::string &name);

} // namespace Brindlecap
