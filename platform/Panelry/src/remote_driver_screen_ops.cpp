/*
 * Carries the driver's screen requests at both ends: the handlers that answer them and the
 * RemoteDriverClient methods that send them. handleScreenDriverOp picks a handler by the request's
 * op; the handler checks field types before it moves the driver, then returns one JSON object with
 * an "ok" flag and, on refusal, an "error" text. The handlers that look a view up by class pump
 * the driver first. The client methods build the same dictionaries and turn the replies into a
 * Status or Result, so a field renamed on one side has to be renamed on the other.
 */
#include "remote_driver_screen_ops.h"

#include <Panelry/remote_driver.h>
#include <Panelry/scroll_swipe.h>

#include <foundation/clock.h>
#include <foundation/json.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace Panelry {

namespace {

// The most points one touch request carries, and the longest advance it may ask for (a day).
constexpr size_t kMaxTouchPoints = 10;
constexpr double kMaxAdvanceSeconds = 86400;

// If the value can't be written as JSON, the fixed text stands in, so the reply is still an object
// whose "ok" a client can read.
std::string answer(platform::Value out) { return platform::json::write(out).valueOr("{\"ok\":false}"); }

std::string refused(const std::string &why) {
    return answer(platform::Value::dictionary({{"ok", false}, {"error", why}}));
}

// Gives none for a value that isn't text and for a name outside the table. "stationary" has no
// entry, so touch refuses it.
std::optional<TouchPhase> phaseNamed(const platform::Value &name) {
    static const std::map<std::string, TouchPhase> kPhases = {{"began", TouchPhase::Began},
                                                              {"moved", TouchPhase::Moved},
                                                              {"ended", TouchPhase::Ended},
                                                              {"cancelled", TouchPhase::Cancelled}};
    const auto *text = name.asText();
    if (!text)
        return std::nullopt;
    auto found = kPhases.find(*text);
    return found == kPhases.end() ? std::nullopt : std::optional(found->second);
}

// One bad point rejects the whole list, so a touch never goes out with fewer fingers than were
// asked for. The order of the points is kept.
std::optional<std::vector<Point>> pointsOf(const platform::Value &points) {
    const auto *list = points.asArray();
    if (!list || list->empty() || list->size() > kMaxTouchPoints)
        return std::nullopt;
    std::vector<Point> out;
    for (const auto &point : *list) {
        // The size is checked before either element is read, so [5] and [1, 2, 3] both end as a
        // missing coordinate and are refused below.
        auto x = point.size() == 2 && point.at(0).isNumber() ? point.at(0).asDouble() : std::nullopt;
        auto y = point.size() == 2 && point.at(1).isNumber() ? point.at(1).asDouble() : std::nullopt;
        // A number may still be NaN or infinite, and such a coordinate must not reach the driver.
        if (!point.isArray() || !x || !y || !std::isfinite(*x) || !std::isfinite(*y))
            return std::nullopt;
        out.push_back({*x, *y});
    }
    return out;
}

std::string touch(const platform::Value &request, Driver &driver) {
    auto phase = phaseNamed(request["phase"]);
    auto points = pointsOf(request["points"]);
    if (!phase || !points)
        return refused("a touch needs a phase (began, moved, ended, cancelled) and 1 to 10 [x, y] points");
    // The clock moves before the touch is delivered, so the touch lands at the later time. Phase,
    // points and advance are all checked by then, and a refused request leaves the driver as it
    // was.
    if (const auto *advance = request.find("advance")) {
        auto seconds = advance->isNumber() ? advance->asDouble() : std::nullopt;
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too.
        if (!seconds || !(*seconds >= 0 && *seconds <= kMaxAdvanceSeconds))
            return refused("\"advance\" is a number of seconds from 0 to a day");
        driver.advance(platform::seconds(*seconds));
    }
    driver.touch(*phase, *points);
    return answer(platform::Value::dictionary({{"ok", true}}));
}

// The first view of the request's "className" and its frame in window points to `then`; a refusal
// when there is none.
std::string withViewOfClass(const platform::Value &request, Driver &driver,
                            const std::function<std::string(Rect frame)> &then) {
    const auto *name = request["className"].asText();
    if (!name)
        return refused("\"className\" is text");
    driver.pump();
    auto view = driver.find(Query::className(*name));
    if (!view)
        return refused("no view of class " + *name);
    // The frame is read after the pump, and `then` runs only when a view was found, so callers
    // need no check of their own.
    return then(view->frameInWindow());
}

std::string findByClass(const platform::Value &request, Driver &driver) {
    return withViewOfClass(request, driver, [](Rect frame) {
        return answer(platform::Value::dictionary(
            {{"ok", true},
             {"frame", platform::Value::array(
                           {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height})}}));
    });
}

// Taps the middle of the first view of "className" (a target that moves where a person sees it).
std::string tapClass(const platform::Value &request, Driver &driver) {
    // The callback runs before withViewOfClass returns, which is why it may hold the driver by
    // reference.
    return withViewOfClass(request, driver, [&driver](Rect frame) {
        driver.tapAt(frame.center());
        return answer(platform::Value::dictionary({{"ok", true}}));
    });
}

// Until a view of "className" shows (or, with "gone", no longer does), moving the virtual clock in
// steps of 100 ms for at most "timeout" seconds (10 unless given).
std::string waitForClass(const platform::Value &request, Driver &driver) {
    const auto *name = request["className"].asText();
    const auto *timeout = request.find("timeout");
    // A missing timeout means 10 seconds, but one of the wrong type becomes none and is refused
    // instead of falling back to the default.
    auto seconds = timeout ? (timeout->isNumber() ? timeout->asDouble() : std::nullopt) : std::optional(10.0);
    if (!name || !seconds || !(*seconds >= 0 && *seconds <= kMaxAdvanceSeconds))
        return refused("a wait needs a \"className\" text and a \"timeout\" from 0 to a day");
    const bool gone = request["gone"].asBool().value_or(false);
    // Found and gone must differ: without "gone" the wait ends when a view is found, with it when
    // none is.
    auto reached = [&] {
        driver.pump();
        return (driver.find(Query::className(*name)) != nullptr) != gone;
    };
    const platform::MonotonicTime end = platform::Clock::monotonic() + platform::seconds(*seconds);
    // The condition is tested before the deadline, so a timeout of 0 still gets one look, and the
    // state after the last step is examined before the wait gives up.
    while (!reached()) {
        const platform::MonotonicTime now = platform::Clock::monotonic();
        if (now >= end)
            return refused("timed out waiting for " + std::string(gone ? "no view" : "a view") +
                           " of class " + *name);
        // The last step is cut to the time left. With a timeout of 0.25 s and nothing else moving
        // the clock, the steps are 100, 100 and 50 ms.
        driver.advance(std::min<platform::Duration>(std::chrono::milliseconds(100), end - now));
    }
    return answer(platform::Value::dictionary({{"ok", true}}));
}

// Swipes the first scroll view of the class ("ScrollView" unless given) to "page" with "touches"
// fingers (2 unless given), one page per swipe; answers the page reached.
std::string scroll(const platform::Value &request, Driver &driver) {
    const auto *name = request.find("className");
    if (name && !name->isText())
        return refused("\"className\" is text");
    auto page = request["page"].isNumber() ? request["page"].asInt64() : std::nullopt;
    const auto *touches = request.find("touches");
    auto fingers =
        touches ? (touches->isNumber() ? touches->asInt64() : std::nullopt) : std::optional<int64_t>(2);
    if (!page || !fingers || *fingers < 1 || *fingers > static_cast<int64_t>(kMaxTouchPoints))
        return refused("a scroll needs a whole \"page\" and 1 to 10 \"touches\"");
    driver.pump();
    const std::string className = name ? *name->asText() : "ScrollView";
    // The cast gives null both when nothing matches and when the first match isn't a scroll view;
    // the two cases share one refusal.
    auto view = std::dynamic_pointer_cast<ScrollView>(driver.find(Query::className(className)));
    if (!view)
        return refused("no scroll view of class " + className);
    // This check must come before the narrowing to int below: a page under pageCount, itself an
    // int, is sure to fit.
    if (*page < 0 || *page >= pageCount(*view))
        return refused("page " + std::to_string(*page) + " is not one of the " +
                       std::to_string(pageCount(*view)) + " pages");
    // swipeToPage stops early when a swipe turns nothing. If page 3 was asked for and the view
    // stuck at 1, the reply has "ok" false and "page" 1.
    const int reached = swipeToPage(driver, *view, static_cast<int>(*page), static_cast<int>(*fingers));
    if (reached != *page)
        return answer(platform::Value::dictionary(
            {{"ok", false}, {"error", "the swipe turned no page"}, {"page", reached}}));
    return answer(platform::Value::dictionary({{"ok", true}, {"page", reached}}));
}

} // namespace

// None tells the caller that the request belongs to another handler. "find", "tap" and "waitFor"
// without a "className" fall through to it, while "touch" and "scroll" are taken here whatever
// their fields hold.
std::optional<std::string> handleScreenDriverOp(const std::string &op, const platform::Value &request,
                                                Driver &driver) {
    if (op == "touch")
        return touch(request, driver);
    if (op == "find" && request.contains("className"))
        return findByClass(request, driver);
    if (op == "scroll")
        return scroll(request, driver);
    if (op == "tap" && request.contains("className"))
        return tapClass(request, driver);
    if (op == "waitFor" && request.contains("className"))
        return waitForClass(request, driver);
    return std::nullopt;
}

} // namespace Panelry

namespace Panelry {

// Two kinds of failure come back: a request that failed keeps its own error, and a reply without a
// true "ok" becomes kDriverRefused with the error text the other side sent.
platform::Status RemoteDriverClient::touch(TouchPhase phase, const std::vector<Point> &points,
                                           std::optional<double> advanceSeconds) {
    // Indexed by the phase's integer value, so the names must stay in the order of the TouchPhase
    // enumerators.
    static const char *const kNames[] = {"began", "moved", "stationary", "ended", "cancelled"};
    platform::Value list = platform::Value::array();
    for (const Point &p : points)
        list.append(platform::Value::array({p.x, p.y}));
    platform::Value request = platform::Value::dictionary(
        {{"op", "touch"}, {"phase", kNames[static_cast<int>(phase)]}, {"points", std::move(list)}});
    // Left out when not given; the handler then doesn't advance the clock at all.
    if (advanceSeconds)
        request.set("advance", *advanceSeconds);
    auto reply = this->request(request);
    if (!reply.ok())
        return std::move(reply).error();
    if ((*reply)["ok"].asBool().value_or(false))
        return {};
    return platform::Error::make(kDriverErrorDomain, kDriverRefused, (*reply)["error"].textOr());
}

// A reply that says "ok" but whose frame doesn't have four elements also counts as not found. A
// frame element that isn't a number is read as 0.
platform::Result<Rect> RemoteDriverClient::findClass(const std::string &className) {
    auto reply = request(platform::Value::dictionary({{"op", "find"}, {"className", className}}));
    if (!reply.ok())
        return std::move(reply).error();
    const platform::Value &frame = (*reply)["frame"];
    if (!(*reply)["ok"].asBool().value_or(false) || frame.size() != 4)
        return platform::Error::make(kDriverErrorDomain, kDriverNotFound, (*reply)["error"].textOr());
    return Rect::make(frame.at(0).asDouble().value_or(0), frame.at(1).asDouble().value_or(0),
                      frame.at(2).asDouble().value_or(0), frame.at(3).asDouble().value_or(0));
}

// The handler sends "ok" false when the swipes stop short, so that case arrives as kDriverRefused
// and the page reached isn't passed on.
platform::Result<int> RemoteDriverClient::scrollToPage(int page, int touches) {
    auto reply =
        request(platform::Value::dictionary({{"op", "scroll"}, {"page", page}, {"touches", touches}}));
    if (!reply.ok())
        return std::move(reply).error();
    if (!(*reply)["ok"].asBool().value_or(false))
        return platform::Error::make(kDriverErrorDomain, kDriverRefused, (*reply)["error"].textOr());
    return static_cast<int>((*reply)["page"].asInt64().value_or(0));
}

} // namespace Panelry
