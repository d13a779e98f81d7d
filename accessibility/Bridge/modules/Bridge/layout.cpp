// The home-screen layout editor (installed when its bundle loads): icons named by application,
// round hit shapes, and while an icon is dragged, its neighbour and its quarter around the clock.
#include "bridge_ax.h"

#include <AXCommon/format.h>

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

#include <foundation/clock.h>

#include <cmath>
#include <map>

using axrt::Call;
using axrt::Point;
using axrt::Rect;
using axrt::Value;

namespace {

constexpr const char *kChildrenKey = "kUIAccessibilityStorageKeyChildren";
constexpr const char *kClockKey = "AXBridgeClockView";
constexpr const char *kClockSearchKey = "AXBridgeClockSearch";

// The wrist's built-in applications; the weather application has two identifiers and one name.
const std::map<std::string, std::string> &applicationLabelKeys() {
    static const std::map<std::string, std::string> keys = {
        {"com.corvane.cuffet.mail", "app.mail"},
        {"com.corvane.cuffet.messages", "app.messages"},
        {"com.corvane.cuffet.phone", "app.phone"},
        {"com.corvane.cuffet.music", "app.music"},
        {"com.corvane.cuffet.maps", "app.maps"},
        {"com.corvane.cuffet.weather", "app.weather"},
        {"com.corvane.weather.cuffetapp", "app.weather"},
        {"com.corvane.cuffet.stocks", "app.stocks"},
        {"com.corvane.cuffet.photos", "app.photos"},
        {"com.corvane.cuffet.activity", "app.activity"},
        {"com.corvane.cuffet.workout", "app.workout"},
        {"com.corvane.cuffet.alarms", "app.alarms"},
        {"com.corvane.cuffet.stopwatch", "app.stopwatch"},
        {"com.corvane.cuffet.timer", "app.timer"},
        {"com.corvane.cuffet.worldclock", "app.worldclock"},
        {"com.corvane.cuffet.settings", "app.settings"},
        {"com.corvane.cuffet.remote", "app.remote"},
        {"com.corvane.cuffet.passbook", "app.passbook"},
        {"com.corvane.cuffet.heartrate", "app.heartrate"}};
    return keys;
}

Value lastAnnouncement; // the last text spoken during a drag, for the process

// Only reads what elementList() has kept; before the first build, or after loadIconViews dropped
// the list, there is no array here and callers must check for that.
Value storedElements(const Value &field) { return axrt::accessibilityValueForKey(field, kChildrenKey); }

// Asks the device connection for the installed applications and returns at once. When the answer
// comes, each stored element whose _bundleID is a key of it gets that application's name as its
// label; elements it does not mention keep theirs. Without a connection nothing changes.
void updateApplicationLabels(const Value &field) {
    Value connection = axrt::safeSend(Value(axrt::AXSafeClassFromString("JRXDeviceConnection")),
                                      axrt::sel("sharedDeviceConnection"));
    if (connection.isNil())
        return;
    // The completion holds the field weakly, so a slow answer does not keep a closed editor alive.
    Value weakField = Value::weak(field.object());
    Value completion = Value::blockOf([weakField](std::span<const Value> args) {
        Value apps = args.empty() ? Value() : args[0];
        // The connection may answer on any thread; labels are written on the main one.
        axrt::AXPerformBlockOnMainThreadAfterDelay(0.0, [weakField, apps] {
            // The list is read when the answer arrives, not when the question was asked, because
            // loadIconViews may have dropped or replaced it meanwhile. With no list, or an answer
            // that is no dictionary, no label is written.
            Value held = storedElements(weakField);
            axrt::ArrayStore *elements = held.array();
            axrt::DictionaryStore *byId = apps.dictionary();
            if (!elements || !byId)
                return;
            // Walks a copy, since setting a label runs the element's own code, which could change
            // the stored list under the loop.
            for (const Value &element : std::vector<Value>(elements->items)) {
                const Value *info = byId->find(axrt::safeValueForKey(element, "_bundleID"));
                axrt::DictionaryStore *d = info ? info->dictionary() : nullptr;
                const Value *name = d ? d->find(Value("JRXApplicationNameKey")) : nullptr;
                if (name)
                    axrt::send(element, "setAccessibilityLabel:", *name);
            }
        });
        return Value();
    });
    axrt::AXPerformSafeBlock(
        [&] { axrt::send(connection, "fetchInstalledApplicationsWithCompletion:", completion); });
}

// Answers the kept list or builds it from the sorted accessible elements of each subview. An empty
// list counts as kept too, so a field that had no elements is not searched again until
// loadIconViews clears the key.
Value elementList(const Value &field) {
    if (Value kept = storedElements(field); kept.array())
        return kept;
    Value list = Value::arrayOf({}, true);
    // Stored before it is filled. The later additions reach the stored array because it is
    // retained, not copied, and a request that comes in while the subviews are being asked finds
    // this list instead of starting a second build.
    axrt::accessibilitySetRetainedValue(field, list, kChildrenKey);
    Value subviews = axrt::safeValueForKey(field, "subviews");
    if (axrt::ArrayStore *views = subviews.array())
        for (const Value &view : std::vector<Value>(views->items)) {
            Value sorted = axrt::safeSend(view, axrt::sel("_accessibilitySortedElementsWithin"));
            if (axrt::ArrayStore *found = sorted.array(); found && !found->items.empty()) {
                for (const Value &e : found->items)
                    list.array()->items.push_back(e);
                for (const Value &e : list.array()->items)
                    axrt::send(e, "setAccessibilityContainer:", field);
            }
        }
    Value weakField = Value::weak(field.object());
    // The list is returned without waiting for the names; they are asked for half a second later,
    // if the field still exists by then.
    axrt::AXPerformBlockOnMainThreadAfterDelay(0.5, [weakField] {
        if (Value f = Value(weakField.object()); !f.isNil())
            updateApplicationLabels(f);
    });
    return list;
}

// Moves a point between the coordinate systems of two views; an answer that holds no point becomes
// (0, 0).
Point convert(const Value &point, const Value &from, const Value &to) {
    return axrt::send(from, "convertPoint:toView:", point, to).point().value_or(Point{});
}

// The clock among the field's elements, searched again at most every 5 seconds; kept weakly, per field.
Value clockView(const Value &field, const std::vector<Value> &elements) {
    double now = platform::Clock::now().secondsSinceReferenceDate;
    Value kept = axrt::accessibilityValueForKey(field, kClockKey);
    double searched = axrt::accessibilityValueForKey(field, kClockSearchKey).doubleValue();
    // With a live clock found at 100.0 seconds, a drag step at 104.0 reuses it and one at 105.5
    // searches again. A kept clock that has gone away is searched for at once.
    if (!kept.object() || now - searched > 5) {
        Value found;
        for (const Value &e : elements)
            if (axrt::isKindOfClass(e, "TRNUILayoutClockView")) {
                found = e;
                break;
            }
        // A search that finds nothing leaves the earlier clock in place, so it stays in use while
        // it is alive.
        if (found.object())
            axrt::accessibilitySetRetainedValue(field, Value::weak(found.object()), kClockKey);
        axrt::accessibilitySetRetainedValue(field, Value(now), kClockSearchKey);
        kept = axrt::accessibilityValueForKey(field, kClockKey);
    }
    // Turns the weak value into one that holds the clock while the caller measures it.
    return kept.object() ? Value(kept.object()) : Value();
}

// y grows downwards, so a larger y is lower: with the clock at (100, 100), a point at (120, 40) is
// upper right. A point level with the centre on either axis belongs to no quarter and gives nil.
Value quarterText(Point q, Point c) {
    if (q.x > c.x && q.y > c.y)
        return bridge_ax::localized("region.lower.right");
    if (q.x < c.x && q.y > c.y)
        return bridge_ax::localized("region.lower.left");
    if (q.x > c.x && q.y < c.y)
        return bridge_ax::localized("region.upper.right");
    if (q.x < c.x && q.y < c.y)
        return bridge_ax::localized("region.upper.left");
    return {};
}

// Asked of every icon at every drag step: the selectors are looked up once.
bool contains(const Value &element, const Value &field, Point probe) {
    static const axrt::Sel convertPoint = axrt::sel("convertPoint:toView:"), bounds = axrt::sel("bounds");
    // The probe is moved into the element's own coordinates and tested against its bounds, so the
    // element's place in the view tree does not matter.
    Point local = axrt::send(field, convertPoint, probe, element).point().value_or(Point{});
    Rect frame = axrt::safeSend(element, bounds).rect().value_or(Rect{});
    return frame.contains(local);
}

// Runs at each drag step: finds what lies one icon width to either side of the finger, adds the
// quarter around the clock, and speaks the result if it differs from the last text.
void announcePosition(const Value &field, const Value &point) {
    // The drag point arrives in the content view's coordinates. The clock's centre and both probes
    // are in the field's, so it must be converted before any comparison.
    Point q = convert(point, axrt::safeValueForKey(field, "_contentView"), field);
    Value listHeld = axrt::send(field, "accessibilityElements");
    std::vector<Value> elements = listHeld.array() ? listHeld.array()->items : std::vector<Value>{};
    Point c{0, 0};
    if (Value clock = clockView(field, elements); !clock.isNil()) {
        Rect b = axrt::safeValueForKey(clock, "bounds").rect().value_or(Rect{});
        c = convert(Value(b.center()), clock, field);
    }
    double w = axrt::safeValueForKey(axrt::safeValueForKey(field, "_dragView"), "bounds")
                   .rect()
                   .value_or(Rect{})
                   .width();
    // The probes sit one dragged-icon width away: a point at (200, 150) with a 60 wide icon looks
    // at (140, 150) and (260, 150).
    Point left{q.x - w, q.y}, right{q.x + w, q.y};
    Value leftNeighbour, rightNeighbour;
    for (const Value &e : elements) {
        if (contains(e, field, left))
            leftNeighbour = e;
        else if (contains(e, field, right))
            rightNeighbour = e;
        if (!leftNeighbour.isNil() && !rightNeighbour.isNil())
            break;
    }
    Value neighbour;
    // The wording describes the dragged icon, not the neighbour: with Mail on its right, the icon
    // is "to the left of" Mail. When both sides are taken, only the right neighbour is named.
    if (!rightNeighbour.isNil())
        neighbour = axcommon::formatString(bridge_ax::localized("element.to.the.left.of"),
                                           {axrt::send(rightNeighbour, "accessibilityLabel")});
    else if (!leftNeighbour.isNil())
        neighbour = axcommon::formatString(bridge_ax::localized("element.to.the.right.of"),
                                           {axrt::send(leftNeighbour, "accessibilityLabel")});
    Value text = axrt::UIAXStringForVariables({neighbour, quarterText(q, c)});
    // Drag steps come far more often than the position changes in words; without the comparison
    // the same sentence would be posted at each step.
    if (!text.isNil() && !text.equals(lastAnnouncement)) {
        axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityAnnouncementNotification, text);
        lastAnnouncement = text;
    }
}

// The last text outlives any field, so a runtime reset must clear it; otherwise the first
// announcement afterwards would be dropped if it matched the one before.
[[maybe_unused]] const bool kResetRegistered = [] {
    axrt::Runtime::shared().addResetHook([] { lastAnnouncement = Value(); });
    return true;
}();

} // namespace

AX_SAFE_CATEGORY(TRNUILayoutIconViewAccessibility, "TRNUILayoutIconView") {
    category.method("isAccessibilityElement", "c", [](const Call &) { return Value(true); });
    category.method("accessibilityHint", "@",
                    [](const Call &) { return bridge_ax::localized("hint.app.moving"); });
    category.method("accessibilityPath", "@", [](const Call &c) {
        // The circle takes half the width as its radius: bounds of 60 by 60 at the origin give
        // centre (30, 30) and radius 30, which are then converted to screen coordinates.
        Rect b = axrt::safeValueForKey(c.self, "bounds").rect().value_or(Rect{});
        return axrt::pathObject(axrt::UIAccessibilityConvertPathToScreenCoordinates(
            Panelry::AccessibilityPath::circle(b.center(), b.width() / 2), c.self));
    });
}

AX_SAFE_CATEGORY(TRNUIFarloResourceGrabberIconViewAccessibility, "TRNUIFarloResourceGrabberIconView") {
    // The label below falls back on this variable, so the pass checks that the class has it with
    // the expected type.
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType("TRNUIFarloResourceGrabberIconView", "_bundleID",
                                                   "QOBString");
    });
    category.method("accessibilityLabel", "@", [](const Call &c) {
        Value own = c.callSuper();
        // A label already set on the icon wins, such as the installed application's name written
        // by updateApplicationLabels(). The built-in table is only the fallback, and an identifier
        // it does not hold gives nil.
        if (!own.stringOr().empty())
            return own;
        auto found = applicationLabelKeys().find(axrt::safeValueForKey(c.self, "_bundleID").stringOr());
        return found == applicationLabelKeys().end() ? Value() : bridge_ax::localized(found->second.c_str());
    });
}

AX_SAFE_CATEGORY(TRNUILayoutClockViewAccessibility, "TRNUILayoutClockView") {
    category.method("accessibilityLabel", "@",
                    [](const Call &) { return bridge_ax::localized("app.cuffet"); });
    // An explicit nil, which replaces any hint the class would otherwise answer.
    category.method("accessibilityHint", "@", [](const Call &) { return Value(); });
}

AX_SAFE_CATEGORY(TRNUILayoutCalendarViewAccessibility, "TRNUILayoutCalendarView") {
    category.method("accessibilityLabel", "@",
                    [](const Call &) { return bridge_ax::localized("app.calendar"); });
}

AX_SAFE_CATEGORY(TRNUIFieldOfIconsViewAccessibility, "TRNUIFieldOfIconsView") {
    // Declares the host members the methods below rely on: the content view for converting the
    // drag point, the dragged view for its width and label, the drag method itself, and the
    // connection that supplies the names.
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "TRNUIFieldOfIconsView";
        m.validateClassHasInstanceVariableWithType(host, "_contentView", "UIView");
        m.validateClassHasInstanceVariableWithType(host, "_dragView", "UIView<TRNUIHexIconView>");
        m.validateClassHasInstanceMethodWithFullSignature(
            host, "dragToPoint:translation:", {"v", "{Point}", "{Point}"});
        m.validateClass("TRNUILayoutClockView");
        m.validateClassHasClassMethodWithFullSignature("JRXDeviceConnection", "sharedDeviceConnection",
                                                       {"@"});
        m.validateClassHasInstanceMethod("JRXDeviceConnection", "fetchInstalledApplicationsWithCompletion:");
    });
    // This selector builds the list when there is none, while the underscored one below only looks
    // at what is kept, so asking the latter starts no build and no name request.
    category.method("accessibilityElements", "@", [](const Call &c) { return elementList(c.self); });
    category.method("_accessibilityElements", "@", [](const Call &c) { return storedElements(c.self); });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        updateApplicationLabels(c.self);
        return Value();
    });
    category.method("loadIconViews", "v", [](const Call &c) {
        c.callSuper();
        // The host's icons changed: the next request builds the list again.
        axrt::accessibilitySetRetainedValue(c.self, Value(), kChildrenKey);
        // The list was just cleared, so this answer can label icons only if a new list is built
        // before it arrives. Otherwise the names come from the request that elementList() makes
        // after its build.
        updateApplicationLabels(c.self);
        return Value();
    });
    category.method("_accessibilityHitTestShouldFallbackToNearestChild", "c",
                    [](const Call &) { return Value(true); });
    category.method("beginDraggingView:atPoint:node:", "v@{Point}@", [](const Call &c) {
        c.callSuper();
        // Nothing is spoken when the drag begins without a node. The host has run first, so
        // _dragView is read after it has handled the start.
        if (!c.arg(2).isNil())
            axrt::UIAccessibilityPostNotification(
                axrt::UIAccessibilityAnnouncementNotification,
                axcommon::formatString(
                    bridge_ax::localized("started.moving.app"),
                    {axrt::send(axrt::safeValueForKey(c.self, "_dragView"), "accessibilityLabel")}));
        return Value();
    });
    category.method("dragToPoint:translation:", "v{Point}{Point}", [](const Call &c) {
        // The announcement is worked out before the host handles the step, so neighbours are
        // judged by the layout as it stood when the step arrived; moving this after the host's
        // call would measure what the host made of it.
        announcePosition(c.self, c.arg(0));
        return c.callSuper();
    });
}
