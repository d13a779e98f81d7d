// Safe blocks, delays, posts, screen geometry, joining and the install kind.
#include <axrt/services.h>

#include <axrt/kit.h>

#include <Tessivo/device_property.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/log.h>

namespace axrt {

namespace {
// Gives accessibility code its helpers for guarded calls, delayed work, notifications, screen
// geometry and spoken text. AXPerformSafeBlock is the common guard: delayed blocks and label
// lookups run inside it, so an exception ends as a debug log line and a false result. Spoken text
// is built part by part through AXSpokenText, which notifications use as well.
void logSafeBlockEnd(const std::string &kind, const std::string &reason) {
    platform::log::toSystemLog(platform::log::Level::Debug, "AXRuntime",
                               "a safe block ended by " + kind + (reason.empty() ? "" : ": " + reason));
}
} // namespace

bool AXPerformSafeBlock(const std::function<void()> &block) {
    try {
        // An empty function counts as success: nothing runs and the result is true.
        if (block)
            block();
        return true;
    } catch (const platform::Exception &e) {
        logSafeBlockEnd(e.kind(), e.reason());
    } catch (const std::exception &) {
        // Its text may carry anything the host put in it.
        logSafeBlockEnd("a standard exception", {});
    } catch (...) {
        logSafeBlockEnd("an exception of no known kind", {});
    }
    return false;
}

void AXPerformBlockOnMainThreadAfterDelay(platform::Duration delay, std::function<void()> block) {
    // The guard goes inside the queued closure, because the exception would be thrown when the
    // queue runs it, long after this call has returned.
    platform::Queue::main()->asyncAfter(delay, [block = std::move(block)] { AXPerformSafeBlock(block); });
}

void AXPerformBlockOnMainThreadAfterDelay(double seconds, std::function<void()> block) {
    // Negative delays become zero, so -2 runs the block as soon as the main queue gets to it.
    AXPerformBlockOnMainThreadAfterDelay(platform::seconds(seconds < 0 ? 0 : seconds), std::move(block));
}

void UIAccessibilityPostNotification(AccessibilityNotification notification, const Value &argument) {
    std::string text;
    if (const std::string *s = argument.string())
        text = *s;
    else if (!argument.isNil())
        text = AXSpokenText(argument);
    Panelry::accessibilityPost(notification, text);
}

Rect UIAccessibilityConvertFrameToScreenCoordinates(Rect rect, const Value &view) {
    const Panelry::View *v = viewOf(view);
    // When the value has no view behind it, the rectangle comes back unconverted, so the caller
    // can't tell this case from the result.
    return v ? Panelry::accessibilityConvertToScreen(*v, rect) : rect;
}

Rect UIAccessibilityFrameForBounds(const Value &view, Rect bounds) {
    return UIAccessibilityConvertFrameToScreenCoordinates(bounds, view);
}

Panelry::AccessibilityPath
UIAccessibilityConvertPathToScreenCoordinates(const Panelry::AccessibilityPath &path, const Value &view) {
    const Panelry::View *v = viewOf(view);
    return v ? Panelry::accessibilityConvertPathToScreen(*v, path) : path;
}

std::string AXSpokenText(const Value &part) {
    if (part.isNil())
        return {};
    if (const std::string *s = part.string())
        return *s;
    if (part.isNumber())
        return part.description();
    // A label object (or any object) speaks its accessibility label.
    if (part.isObject()) {
        static const Sel label = sel("accessibilityLabel");
        // Filled from inside the guarded block. If the object has no label method, or the method
        // throws, it stays nil and the function still returns normally.
        Value spoken;
        AXPerformSafeBlock([&] {
            if (respondsToSelector(part, label))
                spoken = send(part, label);
        });
        return spoken.stringOr();
    }
    return part.description();
}

std::string AXStringForVariables(std::initializer_list<Value> parts) {
    std::string out;
    for (const Value &part : parts) {
        std::string text = AXSpokenText(part);
        // Empty parts are skipped before the separator is added, so no stray commas appear:
        // "Play", nil and "Song" give "Play, Song".
        if (text.empty())
            continue;
        if (!out.empty())
            out += ", ";
        out += text;
    }
    return out;
}

Value UIAXStringForVariables(std::initializer_list<Value> parts) {
    std::string joined = AXStringForVariables(parts);
    // With nothing to say the answer is nil, not an empty string, so callers can test for the
    // absence of text.
    return joined.empty() ? Value() : Value(joined);
}

bool AXIsInternalInstall() {
    auto v = Tessivo::deviceProperty("InternalBuild");
    // A property that is absent or doesn't read as a boolean counts as false.
    return v && v->asBool().value_or(false);
}

} // namespace axrt
