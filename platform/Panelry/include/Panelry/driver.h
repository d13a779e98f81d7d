// The driver: what a test (or the demo) does in place of a person. It finds controls by
// identifier, label, text, class or tag, taps by title, types, touches, chooses, pumps the main
// queue, advances the virtual clock, and reads the screen back as text.
//
// Invariants:
// - Every action runs on the main thread and pumps the main queue afterwards, so transitions it
//   starts have ended when it returns (unless transitions are held).
// - Searches look at what a person can reach: visible alert views, then the presentation chain
//   from the top, each controller's visible view tree; hidden views and their subviews are skipped.
// - Failures are values (domain "PanelryDriverErrorDomain"): 1 nothing found, 2 not enabled,
//   3 refused, 4 timed out.
#pragma once

#include <Panelry/application.h>
#include <Panelry/gesture.h>
#include <Panelry/table_view.h>

#include <foundation/clock.h>
#include <foundation/result.h>

#include <string>
#include <vector>

namespace Panelry {

inline constexpr const char *kDriverErrorDomain = "PanelryDriverErrorDomain";
inline constexpr int64_t kDriverNotFound = 1;
inline constexpr int64_t kDriverNotEnabled = 2;
inline constexpr int64_t kDriverRefused = 3;
inline constexpr int64_t kDriverTimedOut = 4;

struct Query {
    enum class By { Identifier, Label, Text, ClassName, Tag };
    By by = By::Identifier;
    std::string value;
    int tag = 0;

    static Query identifier(std::string v) { return {By::Identifier, std::move(v), 0}; }
    static Query label(std::string v) { return {By::Label, std::move(v), 0}; }
    static Query text(std::string v) { return {By::Text, std::move(v), 0}; }
    static Query className(std::string v) { return {By::ClassName, std::move(v), 0}; }
    static Query tagged(int t) { return {By::Tag, {}, t}; }
    bool matches(const View &view) const;
};

class Driver {
public:
    explicit Driver(Application &app = Application::shared()) : app_(app) {}

    // ---- Finding ----
    ViewRef find(const Query &query) const;
    std::vector<ViewRef> findAll(const Query &query) const;
    // The controller a person sees on top (the end of the presentation chain), or nullptr.
    ViewController *topViewController() const;

    // ---- Acting ----
    // By title: an alert action, an alert view's button, a button, a bar item, the back button, a
    // table row's text, a row showing a label with that text, in that order of search.
    platform::Status tap(const std::string &title);
    platform::Status tap(const Query &query);
    platform::Status tapView(View &view);
    platform::Status tapAlertAction(const std::string &title);
    platform::Status tapSwipeAction(const std::string &rowText, const std::string &actionTitle);
    // Types into the first responder, or first makes the matched field first responder.
    platform::Status type(const std::string &text);
    platform::Status typeInto(const Query &query, const std::string &text);
    platform::Status pressReturn();
    platform::Status paste();
    void showKeyboard();
    void hideKeyboard();
    // Touch events in top-view coordinates (the window's): one touch per point.
    void touch(TouchPhase phase, const std::vector<Point> &points);
    // A drag of the given touches from `from` to `to` in steps of at most 5 points.
    void drag(const std::vector<Point> &from, Point by);
    void tapAt(Point p);
    // A press on the focused or hit view; the home button (101) reaches the application only while
    // it routes the button to itself (the home-screen services), else the application goes to the
    // background.
    void press(int pressType, Point at = {});
    platform::Status choosePickerRow(const std::string &title);
    platform::Status chooseActivity(const std::string &typeOrTitle);
    platform::Status chooseMenuItem(const std::string &title);

    // ---- Time ----
    void pump() const;
    // Moves the virtual clock forward, pumping as timers fire.
    void advance(platform::Duration d) const;
    // Pumps and advances in small steps until `text` is on screen or the time-out passes.
    platform::Status waitForText(const std::string &text, platform::Duration timeout) const;

    // Resets the toolkit's process-wide state between tests: the application, the event record,
    // accessibility posts, the pasteboard, the menu, visible alert views and the transition hold.
    static void resetAll();

    // ---- Reading back ----
    std::string dump() const;
    // Segues, refused presentations, alerts, opened URLs... ("<kind>: <text>").
    std::vector<std::string> log() const;

    // The roots a person reaches, top first: alert views, then the presented views down to the first
    // covering one, then the key window.
    std::vector<View *> roots() const;

private:
    Window *window() const;
    View *touchRoot() const;
    Application &app_;
    mutable TouchRouter router_;
};

} // namespace Panelry
