// The screen as text: the presentation chain, navigation stacks, views, the sections of tables in
// view (headers, rows, footers) and alerts.
//
// One line per thing a person sees, indented two spaces per level; plain views without text,
// identifier or label are not shown (their subviews are, one level up). Hidden views are skipped
// with their subviews.
#include <Panelry/driver.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/system_controllers.h>
#include <Panelry/text_input.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

namespace Panelry {
namespace {

// Builds the text by walking the window through a Dumper that lives for one call of Driver::dump.
// That function first maps the loaded views of the visible controllers to their controllers, then
// prints the window's subviews, the presented chain and the visible alert views. Inside the
// Dumper, view() and controller() call each other: a view found in the map is printed as its
// controller, which in turn walks that view's subviews. The map must therefore be filled before
// the walk starts. Tables take their own path through tableView().
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

class Dumper {
public:
    std::string text() const { return out_.str(); }

    void line(int depth, const std::string &s) {
        out_ << std::string(static_cast<size_t>(depth) * 2, ' ') << s << "\n";
    }

    // Builds the line's text without indentation. The assigned label is used only when there is no
    // displayed text, so a button with identifier save and text Save reads: Button #save "Save",
    // whatever its label is, followed by its facts.
    std::string viewLine(const View &v) {
        std::string s = v.className();
        if (!v.accessibilityIdentifier().empty())
            s += " #" + v.accessibilityIdentifier();
        std::string text = v.displayedText();
        if (!text.empty())
            s += " " + quoted(text);
        else if (auto label = v.assignedAccessibilityLabel(); label && !label->empty())
            s += " label=" + quoted(*label);
        for (auto &fact : v.dumpFacts())
            s += " " + fact;
        return s;
    }

    // The class name is compared exactly, so a view reporting another name gets a line even when
    // it carries nothing else. A plain view needs an identifier or a non-empty assigned label.
    bool worthALine(const View &v) {
        if (v.className() != "View")
            return true;
        if (!v.accessibilityIdentifier().empty())
            return true;
        auto label = v.assignedAccessibilityLabel();
        return label && !label->empty();
    }

    void view(const View &v, int depth) {
        // Returning here drops the whole subtree. An alpha of 0.005 counts as hidden, while 0.01
        // itself is still shown.
        if (v.isHidden() || v.alpha() < 0.01)
            return;
        // controller() walks the subviews of its view, or calls tableView(), and does not pass the
        // view itself back here. Doing so would find the same map entry again and recurse without
        // end.
        if (controllerViews_.count(&v)) {
            controller(*controllerViews_.at(&v), depth);
            return;
        }
        if (auto *table = dynamic_cast<const TableView *>(&v)) {
            tableView(*table, depth);
            return;
        }
        // worthALine() accepts any class name other than View, so labels with empty text need this
        // test of their own; an identifier keeps them in the dump.
        if (auto *label = dynamic_cast<const Label *>(&v);
            label && label->text().empty() && !worthALineExtra(v))
            return;
        int childDepth = depth;
        if (worthALine(v)) {
            line(depth, viewLine(v));
            childDepth = depth + 1;
        }
        if (dynamic_cast<const Button *>(&v))
            return; // its title label is in its line
        for (auto &child : v.subviews())
            view(*child, childDepth);
    }

    static bool worthALineExtra(const View &v) { return !v.accessibilityIdentifier().empty(); }

    // Sections in view with their headers, rows and footers, then whatever else the table holds
    // (a cover over it, say).
    void tableView(const TableView &t, int depth) {
        line(depth, viewLine(t));
        // Collects the views that get printed at a fixed place, so the later pass over the table's
        // subviews does not print them twice. Null pointers from absent headers and footers may go
        // in too; they are only compared with the children's addresses.
        std::set<const View *> parts{t.tableHeaderView().get(), t.tableFooterView().get()};
        if (t.tableHeaderView())
            view(*t.tableHeaderView(), depth + 1);
        // Fetched once and filtered for each section below; copy_if keeps the order in which the
        // table returned the paths.
        const std::vector<IndexPath> visible = t.indexPathsForVisibleRows();
        for (int section = 0; section < t.numberOfSections(); ++section) {
            ViewRef header = t.headerViewForSection(section);
            ViewRef footer = t.footerViewForSection(section);
            parts.insert(header.get());
            parts.insert(footer.get());
            std::vector<IndexPath> rows;
            std::copy_if(visible.begin(), visible.end(), std::back_inserter(rows),
                         [&](const IndexPath &p) { return p.section == section; });
            // A section with no visible row, header or footer is out of view and gets no line.
            if (rows.empty() && !header && !footer)
                continue;
            // Rows and footer go one level below the section line: for a table at depth 1 the
            // section is indented by four spaces and its rows by six.
            sectionHead(t, section, header, depth + 1);
            for (const IndexPath &path : rows) {
                CellRef cell = t.cellForRow(path);
                parts.insert(cell.get());
                row(*cell, path, depth + 2);
            }
            if (footer)
                sectionFoot(*footer, depth + 2);
        }
        // Cells are excluded by type as well as through parts, so a cell the table holds outside
        // its visible rows is not printed as a stray view.
        for (auto &child : t.subviews())
            if (!parts.count(child.get()) && !dynamic_cast<const TableViewCell *>(child.get()))
                view(*child, depth + 1);
        // Printed after the other subviews so that it closes the table's block; being in parts, it
        // was passed over above.
        if (t.tableFooterView())
            view(*t.tableFooterView(), depth + 1);
    }

    // Three cases: a standard header gives its label's text, a missing header view falls back to
    // the table's title for the section, and a custom header is walked on the lines below. A
    // standard header with empty text leaves just the section number.
    void sectionHead(const TableView &t, int section, const ViewRef &header, int depth) {
        std::string s = "section " + std::to_string(section);
        // The header as shown: the delegate may have set its label's text.
        auto *standard = dynamic_cast<TableViewHeaderFooterView *>(header.get());
        if (standard && !standard->textLabel()->text().empty())
            s += " " + quoted(standard->textLabel()->text());
        else if (!header)
            if (auto title = t.headerTitle(section))
                s += " " + quoted(*title);
        line(depth, s);
        if (header && !standard)
            view(*header, depth + 1);
    }

    // Standard footers and plain labels fit on one line and disappear when their text is empty.
    // Other views get a bare footer line with their content one level deeper.
    void sectionFoot(const View &footer, int depth) {
        std::string text;
        if (auto *standard = dynamic_cast<const TableViewHeaderFooterView *>(&footer))
            text = standard->textLabel()->text();
        else if (dynamic_cast<const Label *>(&footer))
            text = footer.displayedText();
        else {
            line(depth, "footer");
            view(footer, depth + 1);
            return;
        }
        if (!text.empty())
            line(depth, "footer " + quoted(text));
    }

    // The row number is the index within its section, and the class name is added only for custom
    // cells: row 2 of a standard cell showing Milk starts as row 2 "Milk".
    void row(const TableViewCell &cell, const IndexPath &path, int depth) {
        std::string s = "row " + std::to_string(path.row);
        if (cell.className() != "TableViewCell")
            s += " " + cell.className();
        if (!cell.accessibilityIdentifier().empty())
            s += " #" + cell.accessibilityIdentifier();
        std::string text = cell.displayedText();
        if (!text.empty())
            s += " " + quoted(text);
        // The image view is not walked as a child below, so its facts are added to the row's line
        // here.
        if (!cell.imageView()->isHidden())
            for (auto &fact : cell.imageView()->dumpFacts())
                s += " " + fact;
        for (auto &fact : cell.dumpFacts())
            s += " " + fact;
        line(depth, s);
        // Custom cells show their own labels and controls, in their content or on the cell itself.
        for (auto &child : cell.contentView()->subviews())
            if (child != cell.textLabel() && child != cell.detailTextLabel() && child != cell.imageView())
                view(*child, depth + 1);
        // The content view was walked just above and the accessory view follows last, so both are
        // left out here to avoid printing them twice.
        for (auto &child : cell.subviews())
            if (child != cell.contentView() && child != cell.accessoryView())
                view(*child, depth + 1);
        if (cell.accessoryView())
            view(*cell.accessoryView(), depth + 1);
    }

    // Returns the items with a leading space before each, ready to append to a word such as left:
    // an enabled Edit and a disabled Add give left [Edit] [Add disabled]. Spaces and hidden items
    // add nothing, so an empty result means there is nothing to show.
    static std::string items(const std::vector<BarItemRef> &list) {
        std::string s;
        for (auto &item : list) {
            if (item->isSpace() || item->isHidden())
                continue;
            // The title falls back to the custom view's class name, then to the image: an untitled
            // item whose image is named gear becomes image=gear.
            std::string title = item->title();
            if (title.empty() && item->customView())
                title = item->customView()->className();
            if (title.empty() && item->image())
                title = item->image()->name().empty() ? "image" : "image=" + item->image()->name();
            if (!item->accessibilityLabel().empty())
                title += " label=" + quoted(item->accessibilityLabel());
            s += " [" + title + (item->isEnabled() ? "" : " disabled") + "]";
        }
        return s;
    }

    // Prints the heading, then lets the first matching controller type print its content and
    // return. Controllers of no special type reach the end, where their view's subviews are
    // walked.
    void controller(ViewController &vc, int depth) {
        std::string head = vc.describe();
        if (auto *split = dynamic_cast<SplitViewController *>(&vc))
            head += split->isCollapsed() ? " collapsed" : " expanded";
        line(depth, head);
        if (auto *nav = dynamic_cast<NavigationController *>(&vc)) {
            ViewControllerRef top = nav->topViewController();
            if (top && !nav->isNavigationBarHidden()) {
                NavigationItem &item = top->navigationItem();
                std::string bar = "navigation bar";
                if (!item.title().empty())
                    bar += " " + quoted(item.title());
                if (!item.prompt().empty())
                    bar += " prompt=" + quoted(item.prompt());
                // Emptiness is judged on the printed items, so a left side holding just spaces or
                // hidden items does not suppress the back title. Visible left items do, unless the
                // navigation item says they supplement the back button.
                const std::string left = items(item.leftBarButtonItems());
                if (!nav->backButtonTitle().empty() && (left.empty() || item.leftItemsSupplementBackButton()))
                    bar += " back=" + quoted(nav->backButtonTitle());
                if (!left.empty())
                    bar += " left" + left;
                if (const std::string right = items(item.rightBarButtonItems()); !right.empty())
                    bar += " right" + right;
                line(depth + 1, bar);
                if (item.titleView())
                    view(*item.titleView(), depth + 2);
            }
            // The count covers the whole stack, but only the top controller is expanded. It is
            // printed even when the navigation bar is hidden.
            line(depth + 1, "stack " + std::to_string(nav->viewControllers().size()));
            if (top)
                controller(*top, depth + 1);
            if (top && !nav->isToolbarHidden() && !top->toolbarItems().empty())
                line(depth + 1, "toolbar" + items(top->toolbarItems()));
            return;
        }
        if (auto *split = dynamic_cast<SplitViewController *>(&vc)) {
            for (auto &pane : split->viewControllers())
                controller(*pane, depth + 1);
            return;
        }
        if (auto *alert = dynamic_cast<AlertController *>(&vc)) {
            std::string s = alert->preferredStyle() == AlertStyle::Alert ? "alert" : "action sheet";
            s += " " + quoted(alert->alertTitle());
            if (!alert->message().empty())
                s += " message=" + quoted(alert->message());
            line(depth + 1, s);
            // Indexed by the numeric value of the action's style, so the order of these strings
            // must match the enum's.
            static const char *styles[] = {"", " cancel", " destructive"};
            for (auto &action : alert->actions())
                line(depth + 2, "action " + quoted(action->title()) +
                                    styles[static_cast<int>(action->style())] +
                                    (action->isEnabled() ? "" : " disabled"));
            for (auto &field : alert->textFields())
                view(*field, depth + 2);
            return;
        }
        if (auto *sheet = dynamic_cast<ActivityViewController *>(&vc)) {
            std::string s = "activities";
            for (auto &type : sheet->activityTypes())
                s += " [" + Activity(type).title() + "]";
            line(depth + 1, s);
            return;
        }
        // A table view controller's view is its table.
        if (auto *table = dynamic_cast<const TableView *>(vc.view().get())) {
            // Calls tableView() directly, since view() would find this table in the map and come
            // straight back here.
            tableView(*table, depth + 1);
            return;
        }
        for (auto &child : vc.view()->subviews())
            view(*child, depth + 1);
    }

    // Controllers whose view is not loaded are left out of the map, so this pass does not ask them
    // for a view. Their visible children are still visited.
    void registerControllers(ViewController &vc) {
        if (vc.isViewLoaded())
            controllerViews_[vc.view().get()] = &vc;
        for (ViewController *child : vc.visibleChildren())
            registerControllers(*child);
    }

    // Holds raw pointers and owns nothing; they are needed just while one dump runs.
    std::map<const View *, ViewController *> controllerViews_;

private:
    std::ostringstream out_;
};

} // namespace

std::string Driver::dump() const {
    Dumper d;
    Window *w = window();
    if (!w) {
        d.line(0, "no window");
        return d.text();
    }
    d.line(0, "Window");
    // The whole presentation chain is registered before anything is printed, because view()
    // consults the map from the first subview on.
    if (ViewController *root = w->rootViewController().get()) {
        d.registerControllers(*root);
        for (ViewController *vc = root->presentedViewController().get(); vc;
             vc = vc->presentedViewController().get())
            d.registerControllers(*vc);
    }
    // The window's own views (the root controller's view among them), then what is presented.
    for (auto &child : w->subviews())
        d.view(*child, 1);
    // Each presentation goes one level deeper than the one before: the first heading is at depth 1
    // with its controller at 2, the second heading at 2 with its controller at 3.
    int depth = 1;
    ViewController *vc = w->rootViewController().get();
    while (vc && vc->presentedViewController()) {
        ViewController *shown = vc->presentedViewController().get();
        std::string head = "presented";
        if (shown->shownPresentationStyle() == ModalPresentationStyle::FormSheet)
            head += " form sheet";
        if (shown->definesPresentationContext())
            head += " defines context";
        d.line(depth, head);
        d.controller(*shown, depth + 1);
        depth += 1;
        vc = shown;
    }
    // Alert views come from their own list and not from the controller chain, so they return to
    // depth 1 however deep the presentations went.
    for (auto &alert : AlertView::visibleAlertViews()) {
        std::string s = "alert view " + quoted(alert->title());
        if (!alert->message().empty())
            s += " message=" + quoted(alert->message());
        for (auto &fact : alert->dumpFacts())
            s += " " + fact;
        d.line(1, s);
        for (auto &child : alert->subviews())
            d.view(*child, 2);
    }
    return d.text();
}

} // namespace Panelry
