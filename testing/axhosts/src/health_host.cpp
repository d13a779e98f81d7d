// The medical ID cells host for VitalynUI and the voice-assistant host for Ostrel.
#include <AXHosts/health_host.h>

#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>

#include <tuple>

namespace axhosts {

namespace {

using axrt::Call;
using axrt::Value;

// Adds working initializers and setters to skeleton classes, then builds cells and an assistant
// view from them. Each host's constructor defines the skeleton and patches the classes it finds,
// so it must run before the method that makes the views. Classes and setters that a broken
// skeleton leaves out are skipped or replaced by plain views rather than treated as errors. The
// finished views are kept by name in the shared host builder, where later steps find them.
constexpr const char *kCellClasses[] = {"_VTNMedicalIDMultilineStringCell",
                                        "VTNMedicalIDEditorNameAndPhotoCell",
                                        "VTNMedicalIDEditorMultilineStringCell"};
constexpr const char *kEditorCell = "VTNMedicalIDEditorMultilineStringCell";

// A setter that writes the text of one of the cell's labels.
axrt::Imp labelTextSetter(const char *ivar, bool hidesPlaceholder) {
    // The pointer is captured, not the text, so ivar must outlive the method. The callers pass
    // string literals.
    return [ivar, hidesPlaceholder](const Call &c) {
        axrt::send(c.object()->ivar(ivar), "setText:", c.arg(0));
        // Text such as "abc" hides the placeholder and an empty string shows it again.
        if (hidesPlaceholder)
            axrt::send(c.object()->ivar("_placeholderLabel"), "setHidden:", !c.arg(0).stringOr().empty());
        return Value();
    };
}

} // namespace

HealthCellsHost::HealthCellsHost(HostBuilder &host, const HostSkeleton &skeleton,
                                 const SkeletonVariant &broken)
    : host_(host) {
    // The skeleton is defined before the lookups below, which would otherwise find no class to
    // patch.
    axrt::Runtime &runtime = host.runtime();
    skeleton.define(runtime, broken);
    // A dropped class is not found and gets no initializer, which cell() allows for. The style and
    // reuse identifier are ignored, and going through self lets the class's own initWithFrame:
    // run.
    for (const char *name : kCellClasses)
        if (axrt::Class *cls = runtime.classNamed(name))
            cls->addMethod(axrt::Side::Instance, "initWithStyle:reuseIdentifier:", "@q@", [](const Call &c) {
                return axrt::send(c.self, "initWithFrame:", axrt::Rect::make(0, 0, 320, 44));
            });
    // lookup can answer with an inherited method, so the owner is compared too. Without that test
    // a setter found in a superclass would lead to a new one on the editor.
    if (axrt::Class *editor = runtime.classNamed(kEditorCell)) {
        // Selector, the variable holding the label, and whether the text also controls the
        // placeholder. That last part applies to the string value alone.
        const std::tuple<const char *, const char *, bool> setters[] = {
            {"setLabel:", "_labelLabel", false},
            {"setPlaceholder:", "_placeholderLabel", false},
            {"setStringValue:", "_textView", true}};
        // Only setters the skeleton has (a dropped one stays dropped).
        for (const auto &[selector, ivar, hides] : setters)
            if (const axrt::Method *own = editor->lookup(axrt::Side::Instance, axrt::sel(selector));
                own && own->owner == editor)
                editor->addMethod(axrt::Side::Instance, selector, "v@", labelTextSetter(ivar, hides));
    }
}

// Makes the cell by the initializer its class has, adds it under the root view and registers it by
// name.
Value HealthCellsHost::cell(const std::string &name, const std::string &className) {
    Value alloc = axrt::send(Value(host_.runtime().classNamed(className)), "alloc");
    // Asked of the allocated object before any initializer runs. Both branches lead to a 320 by 44
    // frame.
    Value cell = axrt::respondsToSelector(alloc, "initWithStyle:reuseIdentifier:")
                     ? axrt::send(alloc, "initWithStyle:reuseIdentifier:", 0, name)
                     : axrt::send(alloc, "initWithFrame:", axrt::Rect::make(0, 0, 320, 44));
    axrt::send(host_.object("root"), "addSubview:", cell);
    host_.keep(name, cell);
    return cell;
}

AssistantHost::AssistantHost(HostBuilder &host, const HostSkeleton &skeleton, const SkeletonVariant &broken)
    : host_(host) {
    axrt::Runtime &runtime = host.runtime();
    SkeletonVariant v = broken;
    // emplace keeps a superclass that broken already names for this view, so a test's choice wins
    // over the plain view.
    v.superclasses.emplace("ORUIAumraView", axrt::kit::kView);
    skeleton.define(runtime, v);
    if (axrt::Class *cls = runtime.classNamed("ORUIAumraView")) {
        // Reopens the class the skeleton made to add variables, before assistantView creates an
        // instance.
        axrt::ClassBuilder(runtime, cls)
            .ivar("_lockView", axrt::kit::kView)
            .ivar("_hostTestingChildren", axrt::kit::kArray);
        cls->addMethod(axrt::Side::Instance, "_accessibilityUserTestingChildren", "@",
                       [](const Call &c) { return c.object()->ivar("_hostTestingChildren"); });
    }
}

// Builds the view and its parts as subviews, and points the view's variables at them.
Value AssistantHost::assistantView(const std::string &name, bool locked) {
    axrt::Runtime &runtime = host_.runtime();
    // A part class a broken skeleton dropped is made as a plain view.
    auto partClass = [&runtime](const char *cls) { return runtime.hasClass(cls) ? cls : axrt::kit::kView; };
    Value view = host_.view(name, "ORUIAumraView", axrt::Rect::make(0, 0, 320, 480));
    // The variable name doubles as the suffix of the part's registered name, so view "a" has a
    // part "a_helpButton".
    const std::pair<const char *, const char *> parts[] = {
        {"_helpButton", "AumraUIHelpButton"},
        {"_aumraStatusView", axrt::kit::kView},
        {"_reportBugButton", axrt::kit::kButton},
        {"_audioRoutePickerButton", "AumraUIAudioRoutePickerButton"}};
    axrt::Object *object = view.objectPointer();
    // Members a broken skeleton dropped stay unset.
    auto set = [object](const char *ivar, Value value) {
        if (object->isa()->ivar(ivar))
            object->setIvar(ivar, std::move(value));
    };
    double y = 0;
    // y grows before it is used, so the four parts sit at 60, 120, 180 and 240. The view is made
    // before set checks the variable, so a part whose variable was dropped is still a subview and
    // can be found by name.
    for (const auto &[ivar, cls] : parts)
        set(ivar, host_.view(name + ivar, partClass(cls), axrt::Rect::make(0, y += 60, 100, 44), name));
    Value content = host_.view(name + ".content", axrt::kit::kView, axrt::Rect::make(0, 0, 320, 40), name);
    view.objectPointer()->setIvar("_contentView", content);
    // The lock view covers 300 to 480, the bottom of the 480-high view and below the last part,
    // which ends at 284. When not locked, _lockView is left unset.
    if (locked)
        view.objectPointer()->setIvar("_lockView", host_.view(name + "._lockView", axrt::kit::kView,
                                                              axrt::Rect::make(0, 300, 320, 180), name));
    return view;
}

} // namespace axhosts
