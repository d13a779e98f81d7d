// The screen's requests: reading it back and acting on it as a person would.
#include <Brindlecap/screen_driver.h>

#include <Brindlecap/view_service_controller.h>
#include <Panelry/system_controllers.h>

namespace Brindlecap {
namespace {

// An empty text leaves the "text" entry out, so the reply to a plain action holds only "ok".
platform::Value answer(std::string text = {}) {
    platform::Value out = platform::Value::dictionary({{"ok", true}});
    if (!text.empty())
        out.set("text", std::move(text));
    return out;
}

platform::Value refusal(const std::string &why) {
    return platform::Value::dictionary({{"ok", false}, {"error", why}});
}

// Appends a heading line per section and an indented line per row; a disabled link row titled X,
// for example, reads "link X (disabled)". Heights are cut to whole numbers, 17.5 becoming 17.
void describeSections(const _UIShareOverviewController &screen, std::string &out) {
    for (const auto &section : screen.sections()) {
        out += "section \"" + section.title + "\" header " + std::to_string(int(section.headerHeight)) +
               " footer " + std::to_string(int(section.footerHeight)) + "\n";
        for (const auto &item : section.items) {
            out += "  ";
            // The mark is worked out from the screen's current access type, not stored in the row,
            // so it follows a new choice at once.
            if (item.kind == ShareItemKind::Radio)
                out += std::string(screen.accessType() == item.value ? "[x] " : "[ ] ") + item.title;
            else if (item.kind == ShareItemKind::Link)
                out += "link " + item.title + (item.enabled ? "" : " (disabled)");
            else
                out += "action " + item.title + (item.destructive ? " (destructive)" : "");
            out += "\n";
        }
        if (!section.footer.empty())
            out += "  footer: " + section.footer + "\n";
    }
}

// Looks for the title in a fixed order: visible menu, bar buttons, header button, rows, with an
// alert blocking them all. The first match takes the tap, so a title shared by a menu item and a
// row goes to the menu.
platform::Value tap(_UIShareOverviewController &screen, const std::string &title) {
    if (screen.alert())
        return refusal("an alert covers the screen");
    auto &menu = Panelry::MenuController::shared();
    // A visible menu without this title does not swallow the tap; the search goes on below.
    if (menu.isMenuVisible() && menu.chooseItem(title))
        return answer();
    if (screen.shareButtonTitle() == title)
        return screen.sendBrindlecap(), answer();
    if (screen.closeButtonTitle() == title)
        return screen.dismissPressed(), answer();
    // The bar buttons are the navigation bar's; the view itself takes touches only without the spinner.
    if (screen.spinnerShowing())
        return refusal("the screen is busy");
    if (screen.headerActionButtonTitle() == title && !screen.headerActionButtonHidden())
        return screen.headerActionButton(), answer();
    if (!screen.tapRowTitled(title))
        return refusal("no row \"" + title + "\" that a person can choose");
    return answer();
}

// Picks an activity from the sheet and reads back what its composer holds. An HTML mail with the
// subject Hi gives "subject: Hi", then the body, then "format: HTML"; an empty subject gets no
// line.
platform::Value chooseActivity(_UIShareOverviewController &screen, const std::string &title) {
    auto sheet = screen.presentedActivity();
    if (!sheet)
        return refusal("no activity sheet is shown");
    if (!sheet->chooseActivity(title))
        return refusal("the sheet offers no \"" + title + "\"");
    const auto &composed = sheet->performedActivity()->composer();
    return answer((composed.subject.empty() ? "" : "subject: " + composed.subject + "\n") +
                  "body: " + composed.body + (composed.bodyIsHTML ? "\nformat: HTML" : "\nformat: plain"));
}

} // namespace

// The header button, thumbnail, alert and activity sheet have a line only while they are there;
// the share button always has one, reading "(none)" when it lacks a title.
std::string describeScreen(const _UIShareOverviewController &screen) {
    std::string out;
    const auto line = [&out](const std::string &name, const std::string &value) {
        out += name + ": " + value + "\n";
    };
    line("navigation", screen.navigationTitle());
    line("close", screen.closeButtonTitle());
    line("share button", screen.shareButtonTitle().value_or("(none)"));
    // The same two conditions `tap` asks of the header button, so a hidden one is not listed.
    if (screen.headerActionButtonTitle() && !screen.headerActionButtonHidden())
        line("header button", *screen.headerActionButtonTitle());
    if (const auto &image = screen.thumbnail())
        line("thumbnail",
             std::to_string(int(image->size().width)) + "x" + std::to_string(int(image->size().height)));
    line("title", screen.titleText());
    line("overflow", screen.titleOverflowText());
    line("detail", screen.detailText());
    line("spinner", screen.spinnerShowing() ? "on" : "off");
    describeSections(screen, out);
    if (const auto &alert = screen.alert())
        line("alert", alert->title + " / " + alert->message + " [" + alert->actionTitle + "]");
    // The first item alone stands for the sheet; a sheet without items gives an empty value.
    if (const auto &sheet = screen.presentedActivity())
        line("activity sheet", sheet->activityItems().empty() ? "" : sheet->activityItems().front());
    return out;
}

platform::Value handleScreenRequest(const platform::Value &request) {
    // Holding the shared pointer keeps the root, and the screen inside it, alive until the request
    // is answered, even if the action dismisses the screen.
    auto root = _UIBrindlecapViewServiceViewController::current();
    if (!root)
        return refusal("no host is served");
    auto &screen = root->viewController();
    const std::string op = request["op"].textOr();
    const std::string title = request["title"].textOr();
    if (op == "dump")
        return answer(describeScreen(screen));
    if (op == "tap")
        return tap(screen, title);
    if (op == "alert") {
        // The title must equal that of the alert's action, so a driver expecting a different
        // action gets a refusal and this alert stays up.
        if (!screen.alert() || screen.alert()->actionTitle != title)
            return refusal("no alert action \"" + title + "\"");
        screen.chooseAlertAction();
        return answer();
    }
    if (op == "activity")
        return chooseActivity(screen, title);
    return refusal("unknown operation \"" + op + "\"");
}

} // namespace Brindlecap
