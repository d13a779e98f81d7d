// The driver: finding, tapping, typing, touching, choosing, and time.
#include <Panelry/driver.h>

#include <Panelry/accessibility.h>
#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>
#include <Panelry/system_controllers.h>
#include <Panelry/text_input.h>

#include <Gantrey/home_button.h>

#include <dispatch/queue.h>

#include <functional>

namespace Panelry {
namespace {

platform::Error failure(int64_t code, const std::string &what) {
    return platform::Error::make(kDriverErrorDomain, code, what);
}

// Tells which presentation styles hide what lies beneath; roots() stops its search at the first
// such controller.
bool covers(ModalPresentationStyle s) {
    return s == ModalPresentationStyle::FullScreen || s == ModalPresentationStyle::OverFullScreen ||
           s == ModalPresentationStyle::PageSheet || s == ModalPresentationStyle::CurrentContext;
}

// Visits visible views depth first, in tree order; stops when `visit` answers true.
bool visitVisible(View &view, const std::function<bool(View &)> &visit) {
    // Skips the whole subtree, so a visible child of a hidden or nearly transparent view is not
    // found either.
    if (view.isHidden() || view.alpha() < 0.01)
        return false;
    if (visit(view))
        return true;
    // Works on a copy of the list, so a visit that changes the subviews does not disturb the loop.
    auto children = view.subviews();
    for (auto &child : children)
        if (visitVisible(*child, visit))
            return true;
    return false;
}

// The visible controllers under `vc` (containers answer their shown children).
void visibleControllers(ViewController &vc, std::vector<ViewController *> &out) {
    // A container is listed before its children, so Driver::tap looks at outer navigation
    // controllers first.
    out.push_back(&vc);
    for (ViewController *child : vc.visibleChildren())
        visibleControllers(*child, out);
}

// Starts above the view and answers the nearest table, which matters when tables are nested.
TableView *enclosingTable(View &view) {
    for (View *v = view.superview(); v; v = v->superview())
        if (auto *t = dynamic_cast<TableView *>(v))
            return t;
    return nullptr;
}

// One Unicode scalar value at a time, as a keyboard types.
std::vector<std::string> keystrokes(const std::string &text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 110xxxxx means two bytes, 1110xxxx three,
        // 11110xxx four. The letter é is C3 A9, and C3 >> 5 is 6, so both bytes go out as one key.
        // Any other byte above 0x7F counts as one, so the loop still moves on.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // substr stops at the end of the string, so a sequence cut short yields just the bytes
        // that remain.
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

// Every kind compares for exact equality, with no substring match.
bool Query::matches(const View &view) const {
    switch (by) {
    case By::Identifier:
        return view.accessibilityIdentifier() == value;
    case By::Label:
        return view.accessibilityLabel() == value;
    case By::Text:
        // Without the empty check, an empty query would match every view that shows no text.
        return !value.empty() && view.displayedText() == value;
    case By::ClassName:
        return view.className() == value;
    case By::Tag:
        return view.tag() == tag;
    }
    return false;
}

Window *Driver::window() const { return app_.keyWindow(); }

// Follows the chain of presentations to its end. Answers null without a key window or a root
// controller.
ViewController *Driver::topViewController() const {
    Window *w = window();
    if (!w || !w->rootViewController())
        return nullptr;
    ViewController *vc = w->rootViewController().get();
    while (vc->presentedViewController())
        vc = vc->presentedViewController().get();
    return vc;
}

// Lists the views a user could reach, frontmost first. If the root presents A full screen and A
// presents B in a style that does not cover, the result is B, A and the window is left out. If A
// does not cover either, it is B, A, window.
std::vector<View *> Driver::roots() const {
    std::vector<View *> out;
    auto alerts = AlertView::visibleAlertViews();
    // The list is walked backwards because its last alert is the front one, as tapAlertAction also
    // assumes.
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
        out.push_back(it->get());
    if (!alerts.empty())
        return out; // an alert view is modal
    Window *w = window();
    if (!w)
        return out;
    std::vector<ViewController *> chain;
    // Collects presented controllers only; the root controller is left out because the window
    // itself is added for it.
    for (ViewController *vc = w->rootViewController().get(); vc && vc->presentedViewController();
         vc = vc->presentedViewController().get())
        chain.push_back(vc->presentedViewController().get());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out.push_back((*it)->view().get());
        if (covers((*it)->shownPresentationStyle()))
            return out;
    }
    out.push_back(w);
    return out;
}

// Raw touches and presses go to the front root alone, even when others behind it can be searched.
View *Driver::touchRoot() const {
    auto r = roots();
    return r.empty() ? nullptr : r.front();
}

// Results come front root first and in tree order within each root, so find() answers the
// frontmost match. The visitor returns false to keep the walk going past a match.
std::vector<ViewRef> Driver::findAll(const Query &query) const {
    std::vector<ViewRef> out;
    for (View *root : roots())
        visitVisible(*root, [&](View &v) {
            if (query.matches(v))
                out.push_back(v.shared_from_this());
            return false;
        });
    return out;
}

ViewRef Driver::find(const Query &query) const {
    auto all = findAll(query);
    return all.empty() ? nullptr : all.front();
}

void Driver::pump() const {
    requireMainThread("Driver::pump");
    // Work that runs may queue more, so the queue is drained until a pass runs nothing. Layout
    // follows so that later searches see settled frames.
    while (platform::Queue::runUntilIdle() > 0) {
    }
    if (Window *w = window())
        w->layoutAll();
}

// With a real clock this runs the queue for the given time, the predicate never ending it early.
// With a virtual clock it moves time itself, from one deadline to the next.
void Driver::advance(platform::Duration d) const {
    requireMainThread("Driver::advance");
    // Pending work may set timers, so it runs before the end time is fixed or a deadline is read.
    pump();
    if (!platform::Clock::isVirtual()) {
        platform::Queue::runUntil([] { return false; }, d);
        pump();
        return;
    }
    platform::MonotonicTime end = platform::Clock::monotonic() + d;
    while (true) {
        // The deadline is read afresh each round, so timers set along the way are honoured.
        // Advancing 1 s with a timer at 0.3 s that sets another 0.4 s later stops at 0.3 and 0.7,
        // then covers the last 0.3. Jumping straight to the end would run both at the wrong time.
        auto next = platform::Clock::nextDeadline();
        if (!next || *next > end)
            break;
        // An overdue deadline would give a negative step; it is raised to zero so the clock is
        // never asked to go back.
        platform::Clock::advance(std::max(platform::Duration::zero(), *next - platform::Clock::monotonic()));
        pump();
    }
    platform::Duration rest = end - platform::Clock::monotonic();
    if (rest > platform::Duration::zero())
        platform::Clock::advance(rest);
    pump();
}

platform::Status Driver::waitForText(const std::string &text, platform::Duration timeout) const {
    // Searches the whole dump for a substring, so the text may be part of a longer one.
    auto shown = [&] { return dump().find(text) != std::string::npos; };
    pump();
    if (shown())
        return {};
    if (platform::Clock::isVirtual()) {
        platform::MonotonicTime end = platform::Clock::monotonic() + timeout;
        while (platform::Clock::monotonic() < end) {
            // Looks again every 100 ms of virtual time, with the last step shortened: a timeout of
            // 250 ms gives steps of 100, 100 and 50. A zero timeout leaves only the check made
            // above.
            advance(std::min<platform::Duration>(std::chrono::milliseconds(100),
                                                 end - platform::Clock::monotonic()));
            if (shown())
                return {};
        }
    } else if (platform::Queue::runUntil(shown, timeout)) {
        return {};
    }
    return failure(kDriverTimedOut, "timed out waiting for \"" + text + "\"");
}

// Alert views take precedence over an alert controller, and only the front one is tried. If it
// lacks the button, the call fails without looking at anything beneath.
platform::Status Driver::tapAlertAction(const std::string &title) {
    requireMainThread("Driver::tapAlertAction");
    auto alerts = AlertView::visibleAlertViews();
    if (!alerts.empty()) {
        if (!alerts.back()->tapButton(title))
            return failure(kDriverNotFound, "no alert button \"" + title + "\"");
        pump();
        return {};
    }
    auto *alert = dynamic_cast<AlertController *>(topViewController());
    if (!alert)
        return failure(kDriverNotFound, "no alert on screen");
    if (!alert->chooseAction(title))
        return failure(kDriverNotFound, "no enabled alert action \"" + title + "\"");
    pump();
    return {};
}

// Known kinds of view are driven directly through their own methods; any other view gets a touch
// at its centre. The caller must pass a view owned by a shared_ptr.
platform::Status Driver::tapView(View &view) {
    requireMainThread("Driver::tapView");
    // Handlers run below may take the view off screen and release it, so it is held until the end.
    ViewRef keep = view.shared_from_this();
    // Refusing disabled controls comes first because sending events does not check the flag
    // itself.
    if (auto *control = dynamic_cast<Control *>(&view); control && !control->isEnabled())
        return failure(kDriverNotEnabled, view.className() + " is not enabled");
    if (auto *sw = dynamic_cast<Switch *>(&view)) {
        sw->toggle();
    } else if (auto *input = dynamic_cast<TextInput *>(&view)) {
        if (!input->becomeFirstResponder())
            return failure(kDriverRefused, "the text input refused to begin editing");
    } else if (auto *button = dynamic_cast<Button *>(&view)) {
        button->sendActionsForControlEvents(kEventTouchDown);
        // Both events go out in one call, so a target registered for the two of them fires once.
        // Two calls would fire it twice.
        button->sendActionsForControlEvents(kEventTouchUpInside | kEventPrimaryActionTriggered);
    } else if (auto *cell = dynamic_cast<TableViewCell *>(&view)) {
        TableView *table = enclosingTable(*cell);
        // The table selects by index path, so a cell outside a table, or one the table has no path
        // for, cannot be tapped.
        auto path = table ? table->indexPathForCell(*cell) : std::nullopt;
        if (!path)
            return failure(kDriverNotFound, "the cell is not in a table");
        table->tapRow(*path);
    } else {
        tapAt(view.frameInWindow().center());
        // Returns without a pump because touch() already pumps after each phase.
        return {};
    }
    pump();
    return {};
}

platform::Status Driver::tap(const Query &query) {
    ViewRef view = find(query);
    if (!view)
        return failure(kDriverNotFound, "nothing matches the query \"" + query.value + "\"");
    return tapView(*view);
}

// Looks in a fixed order and acts on the first match: alerts, buttons and switches, bar items and
// back buttons, rows by their own text, then rows by an inner label. A button and a row with the
// same title therefore resolve to the button. While an alert is up, nothing behind it is
// considered.
platform::Status Driver::tap(const std::string &title) {
    requireMainThread("Driver::tap");
    if (!AlertView::visibleAlertViews().empty() || dynamic_cast<AlertController *>(topViewController()))
        return tapAlertAction(title);

    ViewRef match;
    for (View *root : roots()) {
        visitVisible(*root, [&](View &v) {
            if ((dynamic_cast<Button *>(&v) || dynamic_cast<Switch *>(&v)) &&
                (v.displayedText() == title || v.accessibilityLabel() == title)) {
                // Only the reference is stored during the walk; the tap waits until the walk is
                // over, since its handlers may change the tree.
                match = v.shared_from_this();
                return true;
            }
            return false;
        });
        if (match)
            return tapView(*match);
    }

    // Bar items of the visible navigation bars and toolbars, and their back buttons.
    if (ViewController *top = topViewController()) {
        // Bar items are matched through the navigation controllers on screen, starting from the
        // topmost presented controller, so bars beneath a presentation are out of reach.
        std::vector<ViewController *> shown;
        visibleControllers(*top, shown);
        for (ViewController *vc : shown) {
            auto *nav = dynamic_cast<NavigationController *>(vc);
            if (!nav || !nav->topViewController())
                continue;
            NavigationItem &item = nav->topViewController()->navigationItem();
            // The order left, right, toolbar decides which item wins when titles repeat. Toolbar
            // items join only while the toolbar is shown.
            std::vector<BarItemRef> items = item.leftBarButtonItems();
            items.insert(items.end(), item.rightBarButtonItems().begin(), item.rightBarButtonItems().end());
            if (!nav->isToolbarHidden())
                items.insert(items.end(), nav->topViewController()->toolbarItems().begin(),
                             nav->topViewController()->toolbarItems().end());
            for (auto &bar : items)
                if (!bar->isHidden() &&
                    (bar->title() == title ||
                     (!bar->accessibilityIdentifier().empty() && bar->accessibilityIdentifier() == title) ||
                     (!bar->accessibilityLabel().empty() && bar->accessibilityLabel() == title))) {
                    // A disabled match ends the search with an error, so a later item or row of
                    // the same title is not tapped in its place.
                    if (!bar->isEnabled())
                        return failure(kDriverNotEnabled, "bar item \"" + title + "\" is not enabled");
                    bar->tap();
                    pump();
                    return {};
                }
            // Reached only when none of this controller's items matched, so an item titled like
            // the back button wins over it.
            if (!nav->isNavigationBarHidden() && nav->backButtonTitle() == title) {
                nav->tapBack();
                pump();
                return {};
            }
        }
    }

    // Table rows by their text.
    for (View *root : roots()) {
        visitVisible(*root, [&](View &v) {
            if (auto *cell = dynamic_cast<TableViewCell *>(&v);
                cell && (cell->textLabel()->text() == title || cell->displayedText() == title ||
                         cell->accessibilityLabel() == title)) {
                match = v.shared_from_this();
                return true;
            }
            return false;
        });
        if (match)
            return tapView(*match);
    }
    // Then rows of custom cells, by a label they show: a person taps the row that reads so.
    for (View *root : roots()) {
        visitVisible(*root, [&](View &v) {
            auto *cell = dynamic_cast<TableViewCell *>(&v);
            if (!cell)
                return false;
            bool shows = false;
            // The inner walk meets the cell itself first, which is not a Label, and goes on to its
            // subviews until one reads as the title. A cell with labels "Inbox" and "3" is found
            // by either. Hidden labels do not count.
            visitVisible(*cell, [&](View &inner) {
                shows = dynamic_cast<Label *>(&inner) && inner.displayedText() == title;
                return shows;
            });
            if (shows)
                match = v.shared_from_this();
            return shows;
        });
        if (match)
            return tapView(*match);
    }
    return failure(kDriverNotFound, "nothing titled \"" + title + "\" on screen");
}

// Takes the first row with the given text in the frontmost root that has one. If that row lacks
// the action, the call fails without trying other rows.
platform::Status Driver::tapSwipeAction(const std::string &rowText, const std::string &actionTitle) {
    requireMainThread("Driver::tapSwipeAction");
    for (View *root : roots()) {
        ViewRef cellView;
        visitVisible(*root, [&](View &v) {
            if (auto *cell = dynamic_cast<TableViewCell *>(&v);
                cell && (cell->textLabel()->text() == rowText || cell->displayedText() == rowText)) {
                cellView = v.shared_from_this();
                return true;
            }
            return false;
        });
        if (!cellView)
            continue;
        auto &cell = static_cast<TableViewCell &>(*cellView);
        TableView *table = enclosingTable(cell);
        auto path = table ? table->indexPathForCell(cell) : std::nullopt;
        if (!path)
            break;
        for (auto &action : table->swipeActionsForRow(*path))
            if (action->title() == actionTitle) {
                // Recorded before the action runs, so this entry precedes whatever the action
                // itself logs.
                events::record("swipe action", actionTitle);
                action->perform(&cell, [](bool) {});
                pump();
                return {};
            }
        return failure(kDriverNotFound, "no swipe action \"" + actionTitle + "\" on row \"" + rowText + "\"");
    }
    return failure(kDriverNotFound, "no row \"" + rowText + "\" on screen");
}

// Needs a text input that is already first responder; typeInto() arranges that first.
platform::Status Driver::type(const std::string &text) {
    requireMainThread("Driver::type");
    auto *input = dynamic_cast<TextInput *>(firstResponder());
    if (!input)
        return failure(kDriverNotFound, "no text input has the keyboard");
    // Inserting a key may run code that releases the input, so it is held. All keys go to this
    // same input even if the focus moves midway.
    ViewRef keep = input->shared_from_this();
    for (const std::string &key : keystrokes(text))
        input->insertText(key);
    // Pumps once after the last key, so queued work sees the full text and does not run between
    // keys.
    pump();
    return {};
}

platform::Status Driver::typeInto(const Query &query, const std::string &text) {
    ViewRef view = find(query);
    // The cast gives null both for no match and for a match that is not a text input, so one error
    // covers both.
    auto *input = dynamic_cast<TextInput *>(view.get());
    if (!input)
        return failure(kDriverNotFound, "no text input matches \"" + query.value + "\"");
    if (!input->becomeFirstResponder())
        return failure(kDriverRefused, "the text input refused to begin editing");
    // type() asks for the first responder again, so the text goes to whichever input holds the
    // focus by then.
    return type(text);
}

platform::Status Driver::pressReturn() {
    requireMainThread("Driver::pressReturn");
    View *responder = firstResponder();
    if (auto *field = dynamic_cast<TextField *>(responder))
        field->pressReturn();
    else if (auto *textView = dynamic_cast<TextView *>(responder))
        textView->pressReturn();
    else
        return failure(kDriverNotFound, "no text input has the keyboard");
    pump();
    return {};
}

platform::Status Driver::paste() {
    auto *input = dynamic_cast<TextInput *>(firstResponder());
    if (!input)
        return failure(kDriverNotFound, "no text input has the keyboard");
    if (!input->paste())
        return failure(kDriverRefused, "the paste was refused");
    pump();
    return {};
}

void Driver::showKeyboard() { app_.showKeyboard(); }

void Driver::hideKeyboard() {
    // Editing ends before the keyboard is hidden, so no input is left as first responder without
    // one.
    if (View *responder = firstResponder())
        responder->resignFirstResponder();
    app_.hideKeyboard();
}

// Sends one phase and then pumps. A caller must keep the order of its points from phase to phase,
// because a finger is known only by its place in the list, counted from 1. With nothing on screen
// the phase is dropped.
void Driver::touch(TouchPhase phase, const std::vector<Point> &points) {
    // Looked up again for every phase, so an alert that appears during a gesture receives the rest
    // of it.
    View *root = touchRoot();
    if (!root)
        return;
    std::vector<std::pair<int, Point>> touches;
    for (size_t i = 0; i < points.size(); ++i)
        touches.emplace_back(static_cast<int>(i) + 1, points[i]);
    router_.send(*root, phase, touches);
    pump();
}

void Driver::drag(const std::vector<Point> &from, Point by) {
    touch(TouchPhase::Began, from);
    double length = std::max(std::abs(by.x), std::abs(by.y));
    // Steps cover at most 5 points along the longer axis. A move by (12, -3) has length 12, and 12
    // / 5 rounds up to 3 steps of (4, -1). A move of zero still sends one Moved phase.
    int steps = std::max(1, static_cast<int>(std::ceil(length / 5)));
    std::vector<Point> at = from;
    for (int s = 1; s <= steps; ++s) {
        for (size_t i = 0; i < at.size(); ++i)
            at[i] = {from[i].x + by.x * s / steps, from[i].y + by.y * s / steps};
        touch(TouchPhase::Moved, at);
    }
    touch(TouchPhase::Ended, at);
}

void Driver::tapAt(Point p) {
    touch(TouchPhase::Began, {p});
    touch(TouchPhase::Ended, {p});
}

void Driver::press(int pressType, Point at) {
    // The home button belongs to the home screen, which sends the application to the background,
    // unless the application has the home-screen services route it to itself.
    if (pressType == Gantrey::kGNTHomeButtonPressType && !Gantrey::GNTHomeButtonRoutedToApplication())
        Application::shared().enterBackground();
    else if (View *root = touchRoot())
        router_.press(*root, pressType, at);
    pump();
}

platform::Status Driver::choosePickerRow(const std::string &title) {
    // Offers the title to each visible picker, front to back, until one accepts it. The cast below
    // relies on this match by class name.
    for (auto &view : findAll(Query::className("PickerView")))
        if (static_cast<PickerView &>(*view).chooseRow(title)) {
            pump();
            return {};
        }
    return failure(kDriverNotFound, "no picker row \"" + title + "\"");
}

platform::Status Driver::chooseActivity(const std::string &typeOrTitle) {
    // The sheet must be the topmost presented controller; one with something presented over it is
    // not found.
    auto *sheet = dynamic_cast<ActivityViewController *>(topViewController());
    if (!sheet)
        return failure(kDriverNotFound, "no activity sheet on screen");
    if (!sheet->chooseActivity(typeOrTitle))
        return failure(kDriverNotFound, "no activity \"" + typeOrTitle + "\"");
    pump();
    return {};
}

platform::Status Driver::chooseMenuItem(const std::string &title) {
    if (!MenuController::shared().chooseItem(title))
        return failure(kDriverNotFound, "no menu item \"" + title + "\"");
    pump();
    return {};
}

std::vector<std::string> Driver::log() const { return events::entries(); }

// Puts the shared state back between runs. The order matters: things still on screen are closed
// first, the work this causes is drained, and only then are the application and the records
// cleared.
void Driver::resetAll() {
    requireMainThread("Driver::resetAll");
    for (auto &alert : AlertView::visibleAlertViews())
        alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    if (View *responder = firstResponder())
        responder->resignFirstResponder();
    // Released before the queue is drained, so that work is not run with the hold still in force.
    Transitions::setHold(false);
    while (platform::Queue::runUntilIdle() > 0) {
    }
    Application::reset();
    // Cleared after the steps above so that nothing they log survives into the next run.
    events::clear();
    clearAccessibilityPosts();
    Pasteboard::general().clear();
    MenuController::shared().setMenuVisible(false);
    MenuController::shared().setMenuItems({});
}

} // namespace Panelry
