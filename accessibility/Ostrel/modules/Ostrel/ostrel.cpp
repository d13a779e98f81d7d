// Ostrel: the voice assistant's view offers its lock view alone while it is shown, else its buttons
// and status in reading order; its report button is labelled from the bundle's own table.
#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/services.h>

using axrt::Call;
using axrt::Value;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
// Overrides the assistant view's accessibility answers and keeps its report button labelled. The
// glue object registers itself when the binary is loaded, and its initializer runs the validation
// pass and names the one category to install. From then on the element list is computed from the
// view's variables on each request, while the button's label is written into the button and so has
// to be written again whenever the host configures it or lays out.
extern "C" AX_EXPORT axrt::Value OstrelAccessibilityLocalizedString(const axrt::Value &key);
#pragma GCC diagnostic pop

namespace {

constexpr const char *kGlueClass = "OstrelAXGlue";
constexpr const char *kView = "ORUIAumraView";

// Reads the button afresh on each call, so a button that the host has replaced gets the label too.
void labelReportButton(const Value &view) {
    Value button = axrt::safeValueForKey(view, "_reportBugButton");
    axrt::send(button, "setIsAccessibilityElement:", true);
    axrt::send(button, "setAccessibilityLabel:",
               OstrelAccessibilityLocalizedString(Value("assistant.reportbug.label")));
}

void initialize() {
    axcommon::ValidationPass pass{"Ostrel.framework AX Bundle", {"ORUIAumraViewAccessibility"}};
    // This pass leaves the override process name and the debug flag alone, so the report shows
    // both as unset.
    pass.setsOverrideProcessName = false;
    pass.setsDebugBuild = false;
    axcommon::initializeBundle(kGlueClass, axcommon::Initialization::OncePerProcess, pass);
}

axcommon::GlueClass glue() {
    axcommon::GlueClass g{kGlueClass, &initialize};
    g.answersAccessibilityBundles = false;
    return g;
}

// The value is never read; initializing it is what registers the glue at load time.
[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass(glue());

} // namespace

// The glue class named here is the one registered above, and the strings come from the Ostrel
// table.
AX_DEFINE_LOCALIZED_STRING_FUNCTION(OstrelAccessibilityLocalizedString, kGlueClass, "Ostrel",
                                    axcommon::BundleLookup::KeptInStatic)

AX_SAFE_CATEGORY(ORUIAumraViewAccessibility, kView) {
    // These checks name the host members that the overrides below lean on, so a host that has
    // changed shows up in the report.
    category.validations([](axrt::ValidationManager &m) {
        m.validateClassHasInstanceVariableWithType(kView, "_reportBugButton", axrt::kit::kButton);
        m.validateClassHasInstanceVariableWithType(kView, "_aumraStatusView",
                                                   "UIView<AumraUIAumraStatusViewProtocol>");
        m.validateClassHasInstanceVariableWithType(kView, "_helpButton", "AumraUIHelpButton");
        m.validateClassHasInstanceVariableWithType(kView, "_audioRoutePickerButton",
                                                   "AumraUIAudioRoutePickerButton");
        m.validateClassHasInstanceMethodWithFullSignature(kView, "_configureReportBugButton", {"v"});
        m.validateClassHasInstanceMethodWithFullSignature(kView, "contentView", {"@"});
    });
    category.method("accessibilityElements", "@", [](const Call &c) {
        // The lock view is asked for on each call, so the list changes as soon as the lock view
        // comes or goes.
        Value lock = axrt::safeValueForKey(c.self, "_lockView");
        if (!lock.isNil())
            return Value::arrayOf({lock});
        std::vector<Value> elements;
        // The order of these names is the reading order.
        for (const char *ivar :
             {"_helpButton", "_aumraStatusView", "_reportBugButton", "_audioRoutePickerButton"}) {
            Value element = axrt::safeValueForKey(c.self, ivar);
            // A missing part is skipped and the rest keep their order: without the help button the
            // list has three entries and starts with the status view.
            if (!element.isNil())
                elements.push_back(element);
        }
        return Value::arrayOf(std::move(elements));
    });
    category.method("_accessibilityUserTestingChildren", "@", [](const Call &c) {
        Value hosts;
        // If the host's own method raises, hosts stays nil and the content view can still be
        // offered.
        axrt::AXPerformSafeBlock([&] { hosts = c.callSuper(); });
        std::vector<Value> children;
        for (int64_t i = 0, n = axrt::send(hosts, "count").intValue(); i < n; ++i)
            children.push_back(axrt::send(hosts, "objectAtIndex:", i));
        Value content = axrt::safeValueForKey(c.self, "contentView");
        bool listed = false;
        // The host may already list the content view, and adding it twice would make it appear
        // twice. A host list of help button alone becomes help button, content; one of content,
        // help button stays as it is.
        for (const Value &child : children)
            listed = listed || child.equals(content);
        if (!content.isNil() && !listed)
            children.push_back(content);
        return Value::arrayOf(std::move(children));
    });
    category.method("_configureReportBugButton", "v", [](const Call &c) {
        // The host configures the button first, so that its work cannot overwrite the label.
        c.callSuper();
        labelReportButton(c.self);
        return Value();
    });
    category.method("layoutSubviews", "v", [](const Call &c) {
        c.callSuper();
        // Sent as a message, so layout and an outside reload request take the same path.
        axrt::send(c.self, "_accessibilityLoadAccessibilityInformation");
        return Value();
    });
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        labelReportButton(c.self);
        return Value();
    });
}
