// Table views: rows from the data source, visible cells and reuse, selection, editing, actions.
#include <Panelry/table_view.h>

#include <Panelry/main_thread.h>

#include <foundation/format.h>

#include <algorithm>
#include <foundation/error.h>

namespace Panelry {

// ---- Cells ----

TableViewHeaderFooterView::TableViewHeaderFooterView() : View(Rect::make(0, 0, 320, 28)) {
    addSubview(textLabel_);
}

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect::make(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    // The Default style has no detail label, so detailTextLabel_ stays null and the rest of the
    // class must test it before use.
    if (style_ != TableViewCellStyle::Default)
        detailTextLabel_ = std::make_shared<Label>();
    addSubview(contentView_);
    contentView_->addSubview(imageView_);
    contentView_->addSubview(textLabel_);
    if (detailTextLabel_)
        contentView_->addSubview(detailTextLabel_);
}

// The old view leaves the hierarchy before the pointer is replaced, and null just removes it. The
// accessory is a child of the cell, not of contentView_, which layoutSubviews narrows by the
// accessory's width.
void TableViewCell::setAccessoryView(ViewRef v) {
    requireMainThread("-[TableViewCell setAccessoryView:]");
    if (accessoryView_)
        accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_)
        addSubview(accessoryView_);
}

void TableViewCell::setSelected(bool selected, bool animated) {
    (void)animated;
    requireMainThread("-[TableViewCell setSelected:animated:]");
    selected_ = selected;
}

void TableViewCell::setEditing(bool editing, bool animated) {
    (void)animated;
    requireMainThread("-[TableViewCell setEditing:animated:]");
    editing_ = editing;
}

// Joins the non-empty parts: "Name" and "3" give "Name | 3", and a lone detail comes without the
// separator.
std::string TableViewCell::displayedText() const {
    std::string text = textLabel_->text();
    if (detailTextLabel_ && !detailTextLabel_->text().empty())
        text += text.empty() ? detailTextLabel_->text() : " | " + detailTextLabel_->text();
    return text;
}

// A label set by the user of the cell wins outright. Otherwise the texts are joined as in
// displayedText, but with a comma: "Name, 3".
std::string TableViewCell::accessibilityLabel() const {
    if (userAccessibilityLabel())
        return *userAccessibilityLabel();
    std::string label = textLabel_->text();
    if (detailTextLabel_ && !detailTextLabel_->text().empty())
        label += label.empty() ? detailTextLabel_->text() : ", " + detailTextLabel_->text();
    return label;
}

AccessibilityTraits TableViewCell::accessibilityTraits() const {
    return View::accessibilityTraits() | (selected_ ? kTraitSelected : kTraitNone);
}

std::vector<std::string> TableViewCell::dumpFacts() const {
    std::vector<std::string> facts;
    // Indexed by the numeric value of CellAccessory, so the strings must keep the order of that
    // enum, and a new accessory needs an entry here or the lookup runs past the end.
    static const char *accessories[] = {"", "disclosure", "detail-disclosure", "checkmark", "detail"};
    if (accessory_ != CellAccessory::None)
        facts.emplace_back(accessories[static_cast<int>(accessory_)]);
    if (selected_)
        facts.emplace_back("selected");
    if (editing_)
        facts.emplace_back("editing");
    return facts;
}

void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    // Content takes the width the accessory leaves: a 320 wide cell with a 20 wide accessory has
    // 300 for content.
    contentView_->setFrame(
        Rect{{0, 0}, {b.width() - (accessoryView_ ? accessoryView_->frame().width() : 0), b.height()}});
    // x is the running left edge. Text starts at 15, or after an image at 15 + width + 15, so a 24
    // wide image moves it to 54.
    double x = 15;
    if (imageView_->image()) {
        Size s = imageView_->image()->size();
        imageView_->setFrame(Rect::make(x, (b.height() - s.height) / 2, s.width, s.height));
        x += s.width + 15;
    }
    Size text = textLabel_->intrinsicContentSize();
    // Subtitle stacks both labels and centres them as one block. In a 44 high cell with a 20 high
    // title and a 14 high detail, the title starts at (44 - 34) / 2 = 5 and the detail at 25.
    if (style_ == TableViewCellStyle::Subtitle && detailTextLabel_) {
        Size detail = detailTextLabel_->intrinsicContentSize();
        textLabel_->setFrame(
            Rect::make(x, (b.height() - text.height - detail.height) / 2, text.width, text.height));
        detailTextLabel_->setFrame(Rect::make(x, textLabel_->frame().maxY(), detail.width, detail.height));
        return;
    }
    textLabel_->setFrame(Rect::make(x, (b.height() - text.height) / 2, text.width, text.height));
    // In the other styles with a detail label it is right-aligned, 15 from the content edge: with
    // 300 of content and a 40 wide detail it starts at 285 - 40 = 245.
    if (detailTextLabel_) {
        Size detail = detailTextLabel_->intrinsicContentSize();
        double right = contentView_->frame().width() - 15;
        detailTextLabel_->setFrame(
            Rect::make(right - detail.width, (b.height() - detail.height) / 2, detail.width, detail.height));
    }
}

// ---- Actions ----

std::shared_ptr<ContextualAction> ContextualAction::make(int style, std::string title, Handler handler) {
    auto action = std::make_shared<ContextualAction>();
    action->style_ = style;
    action->title_ = std::move(title);
    action->handler_ = std::move(handler);
    return action;
}

// An empty completion is replaced by a no-op, so a handler may call it without a test. Once a
// handler is set, reporting the result is its job; without one the action reports false at once.
void ContextualAction::perform(View *sourceView, std::function<void(bool)> completion) {
    if (!completion)
        completion = [](bool) {};
    if (handler_)
        handler_(*this, sourceView, std::move(completion));
    else
        completion(false);
}

// ---- Table ----

TableView::TableView(Rect frame, int style) : ScrollView(frame), style_(style) {}

// The same object also serves as the scroll view's delegate, so scroll callbacks reach it too.
// Both references are weak, and an expired pointer clears the scroll delegate.
void TableView::setTableDelegate(std::weak_ptr<TableViewDelegate> d) {
    tableDelegate_ = d;
    setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

// The view's height is the y at which section 0 begins, see rectForHeader; layoutSubviews
// stretches it to the table's width.
void TableView::setTableHeaderView(ViewRef v) {
    requireMainThread("-[TableView setTableHeaderView:]");
    if (headerView_)
        headerView_->removeFromSuperview();
    headerView_ = std::move(v);
    if (headerView_)
        addSubview(headerView_);
}

// Swaps the view like the header setter; refreshVisibleCells adds its height to the content size.
void TableView::setTableFooterView(ViewRef v) {
    requireMainThread("-[TableView setTableFooterView:]");
    if (footerView_)
        footerView_->removeFromSuperview();
    footerView_ = std::move(v);
    if (footerView_)
        addSubview(footerView_);
}

// Registering an identifier again replaces its factory, but cells already in the pool stay and are
// handed out first.
void TableView::registerCell(const std::string &reuseIdentifier, CellFactory factory) {
    factories_[reuseIdentifier] = std::move(factory);
}

// Prefers a pooled cell, the last one returned, and resets it before handing it out. With an empty
// pool it calls the registered factory, and it returns null when there is none.
CellRef TableView::dequeueReusableCell(const std::string &reuseIdentifier) {
    auto &pool = pool_[reuseIdentifier];
    if (!pool.empty()) {
        CellRef cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(reuseIdentifier);
    return it == factories_.end() ? nullptr : it->second(reuseIdentifier);
}

// The path plays no part in the choice. Unlike the overload without a path, this one raises
// instead of returning null, so its callers need no test.
CellRef TableView::dequeueReusableCell(const std::string &reuseIdentifier, IndexPath path) {
    (void)path;
    CellRef cell = dequeueReusableCell(reuseIdentifier);
    if (!cell)
        platform::raise(platform::kInternalInconsistencyException,
                        "unable to dequeue a cell with identifier " + reuseIdentifier);
    return cell;
}

// Only rows that are currently shown have a cell; a valid row outside the view gives null.
CellRef TableView::cellForRow(IndexPath path) const {
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<CellRef> TableView::visibleCells() const {
    std::vector<CellRef> out;
    for (auto &[path, cell] : visible_)
        out.push_back(cell);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto &[path, cell] : visible_)
        out.push_back(path);
    return out;
}

// Compares by identity, so a cell that has gone back to the pool has no path.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell &cell) const {
    for (auto &[path, c] : visible_)
        if (c.get() == &cell)
            return path;
    return std::nullopt;
}

// Answers from the counts cached by rebuildRowCounts, not from the data source, so a change in the
// source shows only after a rebuild. A section out of range has 0 rows.
int TableView::numberOfRows(int section) const {
    return section >= 0 && section < numberOfSections() ? rowCounts_[static_cast<size_t>(section)] : 0;
}

std::optional<std::string> TableView::headerTitle(int section) const {
    return section >= 0 && static_cast<size_t>(section) < headers_.size()
               ? headers_[static_cast<size_t>(section)]
               : std::nullopt;
}

std::optional<std::string> TableView::footerTitle(int section) const {
    return section >= 0 && static_cast<size_t>(section) < footers_.size()
               ? footers_[static_cast<size_t>(section)]
               : std::nullopt;
}

// The delegate's answer comes first, then a positive rowHeight_, then 44. An empty optional from
// the delegate means it has no opinion on this row.
double TableView::heightOf(IndexPath path) const {
    if (auto d = tableDelegate())
        if (auto h = d->heightForRow(const_cast<TableView &>(*this), path))
            return *h;
    return rowHeight_ > 0 ? rowHeight_ : 44;
}

// An answer from the delegate wins even when it is 0. Without one, a titled section gets 28 and an
// untitled one 0, so a header view from the delegate needs a title or an explicit height to
// appear.
double TableView::headerHeightOf(int section) const {
    if (auto d = tableDelegate())
        if (auto h = d->heightForHeader(const_cast<TableView &>(*this), section))
            return *h;
    return headerTitle(section) ? 28 : 0;
}

double TableView::footerHeightOf(int section) const {
    if (auto d = tableDelegate())
        if (auto h = d->heightForFooter(const_cast<TableView &>(*this), section))
            return *h;
    return footerTitle(section) ? 28 : 0;
}

// Adds up everything above the section. With a 50 high table header, and a section 0 with a 28
// high header, three rows of 44 and no footer, section 1 starts at 50 + 28 + 132 = 210. Each call
// walks all earlier rows and may ask the delegate for every height, so the cost grows with the
// table.
Rect TableView::rectForHeader(int section) const {
    double y = headerView_ ? headerView_->frame().height() : 0;
    for (int s = 0; s < section && s < numberOfSections(); ++s) {
        y += headerHeightOf(s);
        for (int r = 0; r < numberOfRows(s); ++r)
            y += heightOf({s, r});
        y += footerHeightOf(s);
    }
    return Rect::make(0, y, bounds().width(), headerHeightOf(section));
}

// Sits directly below the section's last row, or below its header when the section has no rows.
Rect TableView::rectForFooter(int section) const {
    double y = rectForHeader(section).maxY();
    for (int r = 0; r < numberOfRows(section); ++r)
        y += heightOf({section, r});
    return Rect::make(0, y, bounds().width(), footerHeightOf(section));
}

ViewRef TableView::headerViewForSection(int section) const {
    auto it = sectionHeaders_.find(section);
    return it == sectionHeaders_.end() ? nullptr : it->second;
}

ViewRef TableView::footerViewForSection(int section) const {
    auto it = sectionFooters_.find(section);
    return it == sectionFooters_.end() ? nullptr : it->second;
}

// Rebuilds the map of footers in view. A view from the delegate comes first, then a standard view
// with the title; a section with neither gets none.
void TableView::refreshSectionFooters(const Rect &shown) {
    std::map<int, ViewRef> kept;
    auto delegate = tableDelegate();
    for (int s = 0; s < numberOfSections(); ++s) {
        Rect rect = rectForFooter(s);
        // A footer without a height of its own still counts as in view where it sits.
        if (shown.height() > 0 && (rect.minY() > shown.maxY() || rect.maxY() < shown.minY()))
            continue;
        ViewRef footer = delegate ? delegate->viewForFooter(*this, s) : nullptr;
        if (!footer) {
            auto title = footerTitle(s);
            if (!title)
                continue;
            // Reuses the standard view this section already had, so a refresh changes its text
            // instead of making a new view. The cast yields null when the old footer was absent or
            // of another class.
            auto standard = std::dynamic_pointer_cast<TableViewHeaderFooterView>(footerViewForSection(s));
            if (!standard)
                standard = std::make_shared<TableViewHeaderFooterView>();
            standard->textLabel()->setText(*title);
            footer = standard;
        }
        footer->setFrame(rect);
        kept[s] = footer;
    }
    sectionFooters_ = std::move(kept);
}

// Works like refreshSectionFooters, but a header without height is skipped, and a section in view
// always gets one, from the delegate or the standard class.
void TableView::refreshSectionHeaders(const Rect &shown) {
    std::map<int, ViewRef> kept;
    auto delegate = tableDelegate();
    for (int s = 0; s < numberOfSections(); ++s) {
        Rect rect = rectForHeader(s);
        if (rect.height() <= 0 || (shown.height() > 0 && !rect.intersects(shown)))
            continue;
        ViewRef header = delegate ? delegate->viewForHeader(*this, s) : nullptr;
        if (!header) {
            auto standard = std::dynamic_pointer_cast<TableViewHeaderFooterView>(headerViewForSection(s));
            if (!standard)
                standard = std::make_shared<TableViewHeaderFooterView>();
            // The delegate can give a height to a section that has no title; its standard header
            // is then blank.
            standard->textLabel()->setText(headerTitle(s).value_or(""));
            header = standard;
        }
        header->setFrame(rect);
        kept[s] = header;
        // Told only once the frame is set, so the delegate can rely on the header's final size.
        if (delegate)
            delegate->willDisplayHeaderView(*this, *header, s);
    }
    sectionHeaders_ = std::move(kept);
}

// A path outside the cached counts gives an empty rectangle. Otherwise the rows above are added to
// the header's bottom edge: if section 1's header ends at 238, row 2 with rows of 44 starts at 238
// + 88 = 326.
Rect TableView::rectForRow(IndexPath path) const {
    if (path.section < 0 || path.section >= numberOfSections() || path.row < 0 ||
        path.row >= numberOfRows(path.section))
        return {};
    double y = rectForHeader(path.section).maxY();
    for (int r = 0; r < path.row; ++r)
        y += heightOf({path.section, r});
    return Rect::make(0, y, bounds().width(), heightOf(path));
}

// Takes a snapshot of the source's sections, counts and titles, on which the geometry methods then
// work. It must run before refreshVisibleCells whenever the number of rows may have changed.
void TableView::rebuildRowCounts() {
    rowCounts_.clear();
    headers_.clear();
    footers_.clear();
    auto source = dataSource();
    if (!source)
        return;
    int sections = source->numberOfSections(*this);
    for (int s = 0; s < sections; ++s) {
        // A negative count from the source is treated as an empty section.
        rowCounts_.push_back(std::max(0, source->numberOfRows(*this, s)));
        headers_.push_back(source->titleForHeader(*this, s));
        footers_.push_back(source->titleForFooter(*this, s));
    }
    // Drops selected paths that no longer exist: with row 4 selected and only 3 rows left, the
    // entry goes. Paths that still fit are kept unchanged.
    std::erase_if(selected_, [&](const IndexPath &p) {
        return p.section >= numberOfSections() || p.row >= numberOfRows(p.section);
    });
}

// Hands all shown cells back and asks the source anew for each row in view. It relies on the
// cached counts, so these must match what the source can deliver.
void TableView::refreshVisibleCells() {
    // The source and the delegate run during this method and may drop their reference to the
    // table.
    auto keep = shared_from_this();
    for (auto &[path, cell] : visible_) {
        cell->removeFromSuperview();
        // Cells go to the pool before the source is asked, so it can dequeue the very cells just
        // released. A cell without an identifier could never be dequeued and is let go.
        if (!cell->reuseIdentifier().empty())
            pool_[cell->reuseIdentifier()].push_back(cell);
    }
    visible_.clear();
    auto source = dataSource();
    if (!source)
        return;
    Rect shown = bounds();
    refreshSectionHeaders(shown);
    refreshSectionFooters(shown);
    double total = 0;
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int r = 0; r < numberOfRows(s); ++r) {
            IndexPath path{s, r};
            Rect rect = rectForRow(path);
            // Measured before the visibility test, because the content size must cover the rows
            // that get no cell as well.
            total = std::max(total, rect.maxY());
            // While the table has no height yet, every row counts as visible and gets a cell.
            if (shown.height() > 0 && !rect.intersects(shown))
                continue;
            CellRef cell = source->cellForRow(*this, path);
            if (!cell)
                platform::raise(platform::kInternalInconsistencyException, "the data source gave no cell");
            cell->setFrame(Rect::make(0, rect.minY(), shown.width(), rect.height()));
            // A reused cell may still carry the state of another row, so selection and editing are
            // set each time from the table's own state.
            cell->setSelected(selected_.count(path) > 0);
            cell->setEditing(editing_);
            addSubview(cell);
            cell->layoutIfNeeded();
            // Entered before the delegate is told, so cellForRow and indexPathForCell already work
            // inside willDisplayCell.
            visible_[path] = cell;
            if (auto d = tableDelegate())
                d->willDisplayCell(*this, *cell, path);
        }
    }
    setContentSize({shown.width(), total + (footerView_ ? footerView_->frame().height() : 0)});
}

void TableView::reloadData() {
    requireMainThread("-[TableView reloadData]");
    // Counted here and not in load, so the automatic first load from layoutSubviews is not taken
    // for a requested reload.
    ++counters_.reloadData;
    load();
}

void TableView::load() {
    // Set first, so a layout pass that happens during the load does not start another one.
    loaded_ = true;
    rebuildRowCounts();
    refreshVisibleCells();
}

// Uses the same test and the same section and row order as refreshVisibleCells, because
// layoutSubviews compares this list with the paths on show. If the two drifted apart, each layout
// pass would rebuild the cells.
std::vector<IndexPath> TableView::rowsInBounds() const {
    std::vector<IndexPath> out;
    Rect shown = bounds();
    for (int s = 0; s < numberOfSections(); ++s)
        for (int r = 0; r < numberOfRows(s); ++r)
            if (shown.height() <= 0 || rectForRow({s, r}).intersects(shown))
                out.push_back({s, r});
    return out;
}

// The section list does not narrow the work: all counts are read again and all cells in view
// rebuilt. The counters keep the call and its animation.
void TableView::reloadSections(const std::vector<int> &sections, TableRowAnimation animation) {
    requireMainThread("-[TableView reloadSections:withRowAnimation:]");
    (void)sections;
    ++counters_.reloadSections;
    counters_.lastAnimation = animation;
    rebuildRowCounts();
    refreshVisibleCells();
}

// Leaves the cached counts alone, so it suits changed content only; when the number of rows
// differs, an insert, a delete or a full reload must be used.
void TableView::reloadRows(const std::vector<IndexPath> &paths, TableRowAnimation animation) {
    requireMainThread("-[TableView reloadRowsAtIndexPaths:withRowAnimation:]");
    (void)paths;
    ++counters_.reloadRows;
    counters_.lastAnimation = animation;
    refreshVisibleCells();
}

// The source must already hold the new rows, since the counts come from it and not from the paths.
// Inside an update block only the counters move, and endUpdates does the refresh.
void TableView::insertRows(const std::vector<IndexPath> &paths, TableRowAnimation animation) {
    requireMainThread("-[TableView insertRowsAtIndexPaths:withRowAnimation:]");
    (void)paths;
    ++counters_.insertRows;
    counters_.lastAnimation = animation;
    if (updateDepth_ == 0) {
        rebuildRowCounts();
        refreshVisibleCells();
    }
}

void TableView::deleteRows(const std::vector<IndexPath> &paths, TableRowAnimation animation) {
    requireMainThread("-[TableView deleteRowsAtIndexPaths:withRowAnimation:]");
    // Removed first, so the row that moves up into a deleted path is not shown as selected.
    for (auto &p : paths)
        selected_.erase(p);
    ++counters_.deleteRows;
    counters_.lastAnimation = animation;
    if (updateDepth_ == 0) {
        rebuildRowCounts();
        refreshVisibleCells();
    }
}

void TableView::insertSections(const std::vector<int> &sections, TableRowAnimation animation) {
    (void)sections;
    ++counters_.insertSections;
    counters_.lastAnimation = animation;
    if (updateDepth_ == 0) {
        rebuildRowCounts();
        refreshVisibleCells();
    }
}

void TableView::deleteSections(const std::vector<int> &sections, TableRowAnimation animation) {
    (void)sections;
    ++counters_.deleteSections;
    counters_.lastAnimation = animation;
    if (updateDepth_ == 0) {
        rebuildRowCounts();
        refreshVisibleCells();
    }
}

void TableView::beginUpdates() { ++updateDepth_; }

// Only the outermost end refreshes: begin, begin, end, end gives one refresh and one counted
// block. An end without a begin is ignored, which keeps the depth from going below zero.
void TableView::endUpdates() {
    if (updateDepth_ == 0)
        return;
    if (--updateDepth_ == 0) {
        ++counters_.updateBlocks;
        rebuildRowCounts();
        refreshVisibleCells();
    }
}

bool TableView::multipleSelectionNow() const { return editing_ ? allowsMultipleEditing_ : allowsMultiple_; }

// In single mode the old selection is cleared first; in multiple mode the row is added. A null
// path clears everything in either mode. The delegate hears nothing from here, only from tapRow.
// For a row out of view only the path is stored, and its cell gets the state when
// refreshVisibleCells builds it.
void TableView::selectRow(std::optional<IndexPath> path, bool animated, ScrollPosition position) {
    requireMainThread("-[TableView selectRowAtIndexPath:animated:scrollPosition:]");
    if (!multipleSelectionNow() || !path) {
        for (auto &p : selected_)
            if (auto cell = cellForRow(p))
                cell->setSelected(false, animated);
        selected_.clear();
    }
    if (!path)
        return;
    selected_.insert(*path);
    if (auto cell = cellForRow(*path))
        cell->setSelected(true, animated);
    if (position != ScrollPosition::None)
        scrollToRow(*path, position, animated);
}

void TableView::deselectRow(IndexPath path, bool animated) {
    requireMainThread("-[TableView deselectRowAtIndexPath:animated:]");
    selected_.erase(path);
    if (auto cell = cellForRow(path))
        cell->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    return selected_.empty() ? std::nullopt : std::optional<IndexPath>(*selected_.begin());
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
    return {selected_.begin(), selected_.end()};
}

// Plays a user's tap, with the delegate calls that selectRow leaves out. Editing with multiple
// selection accepts taps even when ordinary selection is off.
void TableView::tapRow(IndexPath path) {
    requireMainThread("-[TableView tapRow]");
    if (!allowsSelection_ && !(editing_ && allowsMultipleEditing_))
        return;
    auto keep = shared_from_this();
    auto d = tableDelegate();
    // With multiple selection, a tap on a selected row turns it off again, and willSelectRow is
    // not asked.
    if (multipleSelectionNow() && selected_.count(path)) {
        deselectRow(path, true);
        if (d)
            d->didDeselectRow(*this, path);
        return;
    }
    // The delegate may refuse with an empty result or redirect the tap to another row, which is
    // why the code below uses target and not path.
    std::optional<IndexPath> target = d ? d->willSelectRow(*this, path) : std::optional<IndexPath>(path);
    if (!target)
        return;
    // Saved before selectRow clears the set, as the rows that lost their selection could not be
    // named afterwards. With row 1 selected, a tap on row 3 reports 1 deselected and then 3
    // selected; a second tap on row 3 reports only the selection.
    std::vector<IndexPath> previously = indexPathsForSelectedRows();
    selectRow(*target, true, ScrollPosition::None);
    if (d && !multipleSelectionNow())
        for (auto &p : previously)
            if (p != *target)
                d->didDeselectRow(*this, p);
    if (d)
        d->didSelectRow(*this, *target);
}

void TableView::setEditing(bool editing, bool animated) {
    requireMainThread("-[TableView setEditing:animated:]");
    if (editing == editing_)
        return;
    editing_ = editing;
    for (auto &[path, cell] : visible_)
        cell->setEditing(editing, animated);
    // Rows marked during multiple editing do not carry over into normal mode.
    if (!editing && allowsMultipleEditing_)
        selectRow(std::nullopt, animated, ScrollPosition::None);
}

std::vector<ActionRef> TableView::swipeActionsForRow(IndexPath path) {
    auto d = tableDelegate();
    if (!d)
        return {};
    // A configuration from the delegate is final even if its action list is empty; the edit
    // actions are asked for only when there is none.
    if (auto config = d->trailingSwipeActions(*this, path))
        return config->actions;
    return d->editActionsForRow(*this, path);
}

// Only passes the request on. The source has to remove the data and then call deleteRows or
// reload, since the table does not drop the row itself.
void TableView::commitDelete(IndexPath path) {
    auto source = dataSource();
    if (source && source->canEditRow(*this, path))
        source->commitEditingStyle(*this, CellEditingStyle::Delete, path);
}

void TableView::scrollToRow(IndexPath path, ScrollPosition position, bool animated) {
    requireMainThread("-[TableView scrollToRowAtIndexPath:atScrollPosition:animated:]");
    scrollTarget_ = path;
    Rect r = rectForRow(path);
    double y = r.minY();
    // The other positions keep the row's top edge at the top of the view. For a row from 326 to
    // 370 in a 200 high view, Middle gives 348 - 100 = 248 and Bottom gives 370 - 200 = 170.
    if (position == ScrollPosition::Middle)
        y = r.midY() - bounds().height() / 2;
    else if (position == ScrollPosition::Bottom)
        y = r.maxY() - bounds().height();
    // Keeps the view within the content: with 370 of content and a height of 200 the limit is 170,
    // so the 248 above becomes 170. The inner max matters when the content is shorter than the
    // view, as std::clamp needs an upper bound not below the lower one.
    y = std::clamp(y, 0.0, std::max(0.0, contentSize().height - bounds().height()));
    if (bounds().height() > 0)
        setContentOffset({contentOffset().x, y}, animated);
}

void TableView::layoutSubviews() {
    double headerHeight = headerView_ ? headerView_->frame().height() : 0;
    if (headerView_)
        headerView_->setFrame(Rect::make(0, 0, bounds().width(), headerHeight));
    // The first load waits for a layout pass that finds a data source; until then each pass ends
    // here.
    if (!loaded_) {
        if (dataSource())
            load();
        return;
    }
    // A scroll or resize changes which rows are on screen.
    if (rowsInBounds() != indexPathsForVisibleRows())
        refreshVisibleCells();
}

std::vector<std::string> TableView::dumpFacts() const {
    std::vector<std::string> facts = ScrollView::dumpFacts();
    if (editing_)
        facts.emplace_back("editing");
    return facts;
}

} // namespace Panelry
