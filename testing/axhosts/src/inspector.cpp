// The inspector's walk and its lines.
#include <AXHosts/inspector.h>

#include <axrt/keys.h>
#include <axrt/kit.h>

#include <Panelry/accessibility.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace axhosts {

namespace {

using axrt::Value;

// Turns a tree of runtime objects into indented text, and lists accessibility posts and validation
// reports. A dump starts a Walk at the root, which follows element lists where an object has one
// and subviews otherwise, and prints one line per element found. Properties are asked for through
// this helper, so objects of different classes can be treated alike. The walk's set of visited
// objects is shared by its methods and keeps an object from being entered twice.
Value ask(const Value &object, const char *selector) { return axrt::safeSend(object, axrt::sel(selector)); }

// Values within 1e-9 of zero print as "0", which also removes "-0". Others get %g's six
// significant digits, so 100.50 prints as "100.5".
std::string number(double d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", std::fabs(d) < 1e-9 ? 0.0 : d);
    return buffer;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// An object without a view counts as not hidden, so elements that are not views still get printed.
bool hiddenView(const Value &object) {
    const Panelry::View *v = axrt::viewOf(object);
    return v && (v->isHidden() || v->alpha() < 0.01);
}

// No answer, an answer that is not an array and a list of nils all give an empty result, which the
// walk reads as having no list.
std::vector<Value> elementsOf(const Value &object) {
    std::vector<Value> out;
    // Held: an answer made afresh (not kept by the object) lives only as long as this value.
    Value elements = ask(object, "accessibilityElements");
    if (axrt::ArrayStore *a = elements.array())
        for (const Value &e : a->items)
            if (!e.isNil())
                out.push_back(e);
    return out;
}

class Walk {
public:
    std::string text() const { return out_.str(); }

    // The order of the tests decides what is shown: a list of elements wins over the object being
    // an element itself, and subviews are searched when neither applies. The visited set is
    // updated before the hidden test, so a hidden object is marked as seen too.
    void object(const Value &o, int depth) {
        if (depth > 32 || o.isNil() || !seen_.insert(o.objectPointer()).second || hiddenView(o))
            return;
        std::vector<Value> elements = elementsOf(o);
        // The list stands in for the subviews, which are not searched as well.
        if (!elements.empty()) {
            for (const Value &e : elements)
                element(e, depth);
            return;
        }
        // Stops at an element, so whatever lies inside it is not printed.
        if (ask(o, "isAccessibilityElement").boolValue()) {
            emit(o, depth);
            return;
        }
        children(o, depth);
    }

    // The root's own children: a modal one hides its siblings.
    void children(const Value &o, int depth) {
        const Panelry::View *v = axrt::viewOf(o);
        if (!v)
            return;
        const auto &subviews = v->subviews();
        // Goes from the last subview to the first, so with [A, B modal, C modal] only C is walked.
        // A hidden modal view is passed over.
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
            Value child = axrt::objectFor(*it);
            if (!hiddenView(child) && ask(child, "accessibilityViewIsModal").boolValue()) {
                object(child, depth);
                return;
            }
        }
        // The depth is passed on unchanged, so indentation and the limit of 32 count nested
        // element lists, not nested views.
        for (const auto &child : subviews)
            object(axrt::objectFor(child), depth);
    }

private:
    // An element of a list: itself, and below it what it holds.
    void element(const Value &e, int depth) {
        if (depth > 32 || !seen_.insert(e.objectPointer()).second || hiddenView(e))
            return;
        std::vector<Value> inner = elementsOf(e);
        // An item with no list of its own is printed even if it does not call itself an element. A
        // container is printed only if it does, but its items are indented one step further in
        // both cases.
        if (inner.empty() || ask(e, "isAccessibilityElement").boolValue())
            emit(e, depth);
        for (const Value &i : inner)
            element(i, depth + 1);
    }
    void emit(const Value &o, int depth) {
        out_ << std::string(static_cast<size_t>(depth) * 2, ' ') << Inspector::line(o) << "\n";
    }
    std::ostringstream out_;
    // Guards against cycles and repeats: an object reachable by two paths appears at the first
    // one.
    std::set<const void *> seen_;
};

} // namespace

// Names come out in the table's order, joined by commas. Bits not in the table are gathered in
// rest and end the list as one hexadecimal number, so none is lost.
std::string Inspector::traitNames(uint64_t traits) {
    static const std::vector<std::pair<uint64_t, const char *>> names = {
        {Panelry::kTraitButton, "button"},
        {Panelry::kTraitLink, "link"},
        {Panelry::kTraitImage, "image"},
        {Panelry::kTraitSelected, "selected"},
        {Panelry::kTraitStaticText, "text"},
        {Panelry::kTraitNotEnabled, "not-enabled"},
        {Panelry::kTraitUpdatesFrequently, "updates-frequently"},
        {Panelry::kTraitAdjustable, "adjustable"},
        {Panelry::kTraitHeader, "header"},
        {Panelry::kTraitBackButton, "back-button"},
        {Panelry::kTraitPicker, "picker"},
    };
    std::string s;
    uint64_t rest = traits;
    for (const auto &[bit, name] : names)
        if (traits & bit) {
            if (!s.empty())
                s += ',';
            s += name;
            rest &= ~bit;
        }
    if (rest) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(rest));
        if (!s.empty())
            s += ',';
        s += buffer;
    }
    return s;
}

// Leaves out a property that is empty, a traits value of zero and a frame equal to the default
// rectangle, so a bare object gives just its class name.
std::string Inspector::line(const Value &e) {
    std::string s = axrt::classNameOf(e);
    if (std::string id = ask(e, "accessibilityIdentifier").stringOr(); !id.empty())
        s += " #" + id;
    if (std::string label = axrt::spokenText(ask(e, "accessibilityLabel")); !label.empty())
        s += " label=" + quoted(label);
    if (std::string value = axrt::spokenText(ask(e, "accessibilityValue")); !value.empty())
        s += " value=" + quoted(value);
    if (std::string hint = axrt::spokenText(ask(e, "accessibilityHint")); !hint.empty())
        s += " hint=" + quoted(hint);
    if (uint64_t traits = ask(e, "accessibilityTraits").unsignedValue())
        s += " traits=" + traitNames(traits);
    // A frame at (0, 60) of 100 by 44 prints as " frame=(0, 60, 100, 44)".
    if (auto frame = ask(e, "accessibilityFrame").rect(); frame && !(*frame == axrt::Rect{}))
        s += " frame=(" + number(frame->minX()) + ", " + number(frame->minY()) + ", " +
             number(frame->width()) + ", " + number(frame->height()) + ")";
    if (auto path = axrt::accessibilityPathOf(ask(e, "accessibilityPath")))
        s += " path=" + path->description();
    return s;
}

// Each dump has its own Walk, so objects seen in an earlier dump are printed again.
std::string Inspector::dump(const Value &root) {
    Walk walk;
    walk.object(root, 0);
    return walk.text();
}

// Reads the recorded posts without clearing them. The argument is added in quotes when there is
// one.
std::string Inspector::posts() {
    std::string s;
    for (const auto &post : Panelry::accessibilityPosts()) {
        switch (post.notification) {
        case Panelry::AccessibilityNotification::ScreenChanged:
            s += "screen changed";
            break;
        case Panelry::AccessibilityNotification::LayoutChanged:
            s += "layout changed";
            break;
        case Panelry::AccessibilityNotification::Announcement:
            s += "announcement";
            break;
        }
        if (!post.argument.empty()) {
            s += ' ';
            s += quoted(post.argument);
        }
        s += "\n";
    }
    return s;
}

// Adds no separators, so line breaks come from the report texts themselves.
std::string Inspector::reports() {
    std::string s;
    for (const auto &r : axrt::ValidationManager::sharedInstance().reports())
        s += r.text();
    return s;
}

} // namespace axhosts
