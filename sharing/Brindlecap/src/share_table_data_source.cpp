/*
 * Feeds a table from plain data: an array of section dictionaries that hold rows, titles and
 * heights. setSections() replaces the whole list, and the table's callbacks look things up by
 * index through section() and element(), which answer with an empty value for a bad index. The
 * rows hold no live state: they name a key or an action, and the target is asked by that name to
 * read, set or perform it. When the target refuses a set or an action, reportUnknownName() is
 * called. Sources are made by initWithTableView(), because their callbacks need shared ownership.
 */
#include <Brindlecap/share_table_data_source.h>

#include <Panelry/system_controllers.h>
#include <foundation/assertion_handler.h>
#include <foundation/log.h>

#include <cctype>
#include <cmath>

namespace Brindlecap {
namespace {

// One lasting empty value lets section() and element() return a reference even when there is
// nothing at the index.
const platform::Value &nullValue() {
    static const platform::Value none;
    return none;
}

// Works byte by byte. The cast to unsigned char is needed because toupper() isn't defined for
// negative values, which bytes of UTF-8 text can be where char is signed.
std::string upperCased(std::string text) {
    for (auto &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const Panelry::Color kDestructive = Panelry::Color::rgba(1.0, 0.23, 0.19);
const Panelry::Color kGray = Panelry::Color::rgba(0.56, 0.56, 0.58);

// Fractions are dropped, so 31.7 becomes 31.
std::optional<double> heightOf(const platform::Value &section, const char *key) {
    if (auto height = section[key].asDouble())
        return std::trunc(*height);
    return std::nullopt; // the table sizes it
}

} // namespace

// The text is logged before the assertion handler runs, so it is in the log whatever the handler
// does.
void reportUnknownName(const std::string &kind, const std::string &name) {
    const std::string text = "The share table has no " + kind + " \"" + name + "\"";
    platform::log::toSystemLog(platform::log::Level::Error, "Brindlecap", text);
    platform::assertion::handleFailure(text);
}

_UIShareDetailTableViewLinkCell::_UIShareDetailTableViewLinkCell(std::string reuseIdentifier)
    : TableViewCell(Panelry::TableViewCellStyle::Value1, std::move(reuseIdentifier)) {
    textLabel()->setTextAlignment(Panelry::TextAlignment::Natural);
    textLabel()->setTextColor(kGray);
    textLabel()->setFont(Panelry::Font::preferredFontForTextStyle("footnote"));
}

// Copies the text as shown. This gives the link because the row's title is the URL whenever the
// row is enabled.
void _UIShareDetailTableViewLinkCell::copyLink() {
    Panelry::Pasteboard::general().setString(textLabel()->text());
}

std::shared_ptr<_UIShareTableStaticDataSource>
_UIShareTableStaticDataSource::initWithTableView(const std::shared_ptr<Panelry::TableView> &table) {
    // The source has to belong to a shared_ptr from the start, as weak_from_this() is used for its
    // callbacks.
    std::shared_ptr<_UIShareTableStaticDataSource> source(new _UIShareTableStaticDataSource());
    source->table_ = table;
    table->setDataSource(source);
    table->setTableDelegate(source);
    // The cells are registered under the same strings that rows carry as type or cell type, since
    // cellForRow() dequeues by them. A new type of row needs its registration here too.
    for (const char *plain :
         {_UIShareElementTypeToggle, _UIShareElementTypeRadio, _UIShareElementCellTypeCentered})
        table->registerCell(plain, [](const std::string &id) {
            return std::make_shared<Panelry::TableViewCell>(Panelry::TableViewCellStyle::Default, id);
        });
    table->registerCell(_UIShareElementTypeAction, [](const std::string &id) {
        return std::make_shared<_UIShareDetailTableViewCell>(id);
    });
    table->registerCell(_UIShareElementTypeLink, [](const std::string &id) {
        return std::make_shared<_UIShareDetailTableViewLinkCell>(id);
    });
    return source;
}

// Ends the observation if the source goes away while the copy menu is still open.
_UIShareTableStaticDataSource::~_UIShareTableStaticDataSource() { menuObserver_.remove(); }

// Anything but an array becomes an empty list, so the table shows no sections.
void _UIShareTableStaticDataSource::setSections(platform::Value sections) {
    sections_ = sections.isArray() ? std::move(sections) : platform::Value::array({});
}

const platform::Value &_UIShareTableStaticDataSource::section(int index) const {
    const auto *list = sections_.asArray();
    // The test for a negative index comes before the cast, which would turn -1 into a huge number.
    if (!list || index < 0 || static_cast<size_t>(index) >= list->size())
        return nullValue();
    return (*list)[static_cast<size_t>(index)];
}

const platform::Value &_UIShareTableStaticDataSource::element(Panelry::IndexPath path) const {
    // A bad section index gives the empty value, which has no items, so it ends in the same early
    // return as a bad row.
    const auto *items = section(path.section)[_UIShareSectionItems].asArray();
    if (!items || path.row < 0 || static_cast<size_t>(path.row) >= items->size())
        return nullValue();
    return (*items)[static_cast<size_t>(path.row)];
}

int _UIShareTableStaticDataSource::numberOfSections(Panelry::TableView &) {
    return static_cast<int>(sections_.asArray() ? sections_.asArray()->size() : 0);
}

int _UIShareTableStaticDataSource::numberOfRows(Panelry::TableView &, int index) {
    const auto *items = section(index)[_UIShareSectionItems].asArray();
    return items ? static_cast<int>(items->size()) : 0;
}

Panelry::CellRef _UIShareTableStaticDataSource::cellForRow(Panelry::TableView &table,
                                                           Panelry::IndexPath path) {
    const auto &item = element(path);
    // The cell type wins over the element type: a centered action row gets the plain cell, while
    // an action row without a cell type gets the detail cell.
    const platform::Value *cellType = item.find(_UIShareElementCellType);
    return table.dequeueReusableCell(cellType ? cellType->textOr() : item[_UIShareElementType].textOr(),
                                     path);
}

std::optional<std::string> _UIShareTableStaticDataSource::titleForHeader(Panelry::TableView &, int index) {
    // A title that is present but empty still counts as a header. Only a missing key means there
    // is none.
    if (const auto *title = section(index).find(_UIShareSectionTitle))
        return upperCased(title->textOr());
    return std::nullopt;
}

std::optional<std::string> _UIShareTableStaticDataSource::titleForFooter(Panelry::TableView &, int index) {
    if (const auto *footer = section(index).find(_UIShareSectionFooter))
        return footer->textOr();
    return std::nullopt;
}

// Fills the cell from its row each time it is about to show, so a reused cell gets the text of its
// new row.
void _UIShareTableStaticDataSource::willDisplayCell(Panelry::TableView &, Panelry::TableViewCell &cell,
                                                    Panelry::IndexPath path) {
    const auto &item = element(path);
    cell.textLabel()->setText(item[_UIShareElementTitle].textOr());
    const std::string type = item[_UIShareElementType].textOr();
    const std::string key = item[_UIShareElementKey].textOr();
    if (type == _UIShareElementTypeRadio) {
        // The check mark isn't stored in the row. With accessType at 2, the row with value 2 is
        // checked and the one with 3 is cleared.
        const bool chosen = target().valueForKey(key) == item[_UIShareElementValue];
        cell.setAccessoryType(chosen ? Panelry::CellAccessory::Checkmark : Panelry::CellAccessory::None);
    } else if (type == _UIShareElementTypeAction) {
        const platform::Value *detail = item.find(_UIShareElementDetail);
        if (detail) {
            // The label is tested first because a cell may come without one.
            if (cell.detailTextLabel())
                cell.detailTextLabel()->setText(detail->textOr());
            cell.setAccessoryType(Panelry::CellAccessory::DisclosureIndicator);
        } else {
            cell.textLabel()->setTextAlignment(Panelry::TextAlignment::Center);
            if (cell.detailTextLabel())
                cell.detailTextLabel()->setText("");
        }
        // Red for a destructive action goes before the other colors. Otherwise a row with a detail
        // is black and one without takes the tint color, like a button.
        if (item[_UIShareElementDestructive].asBool().value_or(false))
            cell.textLabel()->setTextColor(kDestructive);
        else
            cell.textLabel()->setTextColor(detail ? Panelry::Color::black() : cell.tintColor());
    } else if (type == _UIShareElementTypeToggle) {
        auto toggle = std::make_shared<Panelry::Switch>();
        toggle->setOn(target().valueForKey(key).asBool().value_or(false));
        const std::string action = item[_UIShareElementAction].textOr();
        // The switch keeps this handler, so a weak reference is used: it doesn't keep the source
        // alive, and a change after the source is gone does nothing.
        std::weak_ptr<_UIShareTableStaticDataSource> weak = weak_from_this();
        toggle->addTarget(
            [weak, action](Panelry::Control &sender) {
                if (auto self = weak.lock(); self && !self->target().performAction(action, sender))
                    reportUnknownName("action", action);
            },
            Panelry::kEventValueChanged);
        cell.setAccessoryView(toggle);
    }
}

// Decides both the highlight and whether a tap counts. Toggle rows are refused, since their switch
// does the work, and a row without the enabled key counts as enabled.
bool _UIShareTableStaticDataSource::shouldHighlightRow(Panelry::TableView &, Panelry::IndexPath path) {
    const auto &item = element(path);
    const std::string type = item[_UIShareElementType].textOr();
    if (type != _UIShareElementTypeRadio && type != _UIShareElementTypeAction &&
        type != _UIShareElementTypeLink)
        return false;
    return item[_UIShareElementEnabled].asBool().value_or(true);
}

void _UIShareTableStaticDataSource::didSelectRow(Panelry::TableView &table, Panelry::IndexPath path) {
    if (!shouldHighlightRow(table, path))
        return;
    const auto &item = element(path);
    // Type and key are copied because setting a value can make the target call setSections(),
    // after which `item` no longer refers to a live row.
    const std::string type = item[_UIShareElementType].textOr();
    const std::string key = item[_UIShareElementKey].textOr();
    if (type == _UIShareElementTypeRadio) {
        if (!target().setValueForKey(key, item[_UIShareElementValue]))
            return reportUnknownName("key", key);
        // The radio rows of the same key show the new choice (sections may have been rebuilt).
        std::vector<Panelry::IndexPath> rows;
        // Rows are read afresh from the current sections. If the section no longer exists, the
        // count is 0 and no row is reloaded.
        for (int row = 0; row < numberOfRows(table, path.section); ++row) {
            const auto &other = element({path.section, row});
            if (other[_UIShareElementType].textOr() == _UIShareElementTypeRadio &&
                other[_UIShareElementKey].textOr() == key)
                rows.push_back({path.section, row});
        }
        table.reloadRows(rows, Panelry::TableRowAnimation::Automatic);
    } else if (type == _UIShareElementTypeAction) {
        const std::string action = item[_UIShareElementAction].textOr();
        // The table may have no cell for the row, and the action still needs a sender, so an empty
        // view stands in.
        auto cell = table.cellForRow(path);
        Panelry::View placeholder;
        if (!target().performAction(action, cell ? static_cast<Panelry::View &>(*cell) : placeholder))
            reportUnknownName("action", action);
    } else if (type == _UIShareElementTypeLink) {
        if (auto cell = table.cellForRow(path))
            showCopyLinkMenu(table, cell);
    }
}

// The row stays selected while the menu is open, and menuWillHide() deselects it.
void _UIShareTableStaticDataSource::showCopyLinkMenu(Panelry::TableView &,
                                                     const std::shared_ptr<Panelry::TableViewCell> &cell) {
    cell->becomeFirstResponder();
    auto &menu = Panelry::MenuController::shared();
    // Held weakly, so the menu's action doesn't keep the cell alive. If the cell is gone the cast
    // gives null and nothing is copied.
    std::weak_ptr<Panelry::TableViewCell> weakCell = cell;
    menu.setMenuItems(
        {{Panelry::localizedString("Copy Link[action]", "Copy Link"), [weakCell] {
              if (auto link = std::dynamic_pointer_cast<_UIShareDetailTableViewLinkCell>(weakCell.lock()))
                  link->copyLink();
          }}});
    menu.setTargetRect(cell->bounds(), cell);
    menu.setMenuVisible(true, true);
    std::weak_ptr<_UIShareTableStaticDataSource> weak = weak_from_this();
    menuObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kMenuControllerWillHideMenuNotification, nullptr, [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->menuWillHide();
        });
}

void _UIShareTableStaticDataSource::menuWillHide() {
    // The observer serves one menu only and is removed first, so later menus elsewhere don't reach
    // this table.
    menuObserver_.remove();
    auto table = table_.lock();
    if (!table)
        return;
    if (auto selected = table->indexPathForSelectedRow())
        table->deselectRow(*selected, true);
}

Panelry::ViewRef _UIShareTableStaticDataSource::viewForHeader(Panelry::TableView &, int index) {
    // The same test as in titleForHeader(), so a section has either both title and view or
    // neither.
    if (!section(index).find(_UIShareSectionTitle))
        return nullptr;
    auto view = std::make_shared<Panelry::TableViewHeaderFooterView>();
    view->textLabel()->setTextColor(kGray);
    return view;
}

Panelry::ViewRef _UIShareTableStaticDataSource::viewForFooter(Panelry::TableView &, int index) {
    if (!section(index).find(_UIShareSectionFooter))
        return nullptr;
    auto view = std::make_shared<Panelry::TableViewHeaderFooterView>();
    view->textLabel()->setTextColor(kGray);
    view->textLabel()->setTextAlignment(Panelry::TextAlignment::Natural);
    return view;
}

void _UIShareTableStaticDataSource::willDisplayHeaderView(Panelry::TableView &table, Panelry::View &view,
                                                          int) {
    // Views of another class are left as they are.
    if (auto *header = dynamic_cast<Panelry::TableViewHeaderFooterView *>(&view)) {
        header->textLabel()->setFont(Panelry::Font::preferredFontForTextStyle("footnote"));
        header->setBackgroundColor(table.backgroundColor());
    }
}

std::optional<double> _UIShareTableStaticDataSource::heightForHeader(Panelry::TableView &, int index) {
    return heightOf(section(index), _UIShareSectionHeaderHeight);
}

std::optional<double> _UIShareTableStaticDataSource::heightForFooter(Panelry::TableView &, int index) {
    return heightOf(section(index), _UIShareSectionFooterHeight);
}

// As a target this class knows no keys. A read is reported right here, because an empty value
// alone wouldn't tell the caller that the key is unknown.
platform::Value _UIShareTableStaticDataSource::valueForKey(const std::string &key) {
    reportUnknownName("key", key);
    return {};
}

// Returning false is enough, since didSelectRow() reports the key.
bool _UIShareTableStaticDataSource::setValueForKey(const std::string &, const platform::Value &) {
    return false;
}

// Refuses each action, and the caller reports its name.
bool _UIShareTableStaticDataSource::performAction(const std::string &, Panelry::View &) { return false; }

} // namespace Brindlecap
