// The sign-on library's test support (see Zenthra/testing.h).
#include <Zenthra/testing.h>

#include <ZTFLog.h>
#include <ZTFUtilities.h>
#include <ZTMResources.h>
#include <ZTMSignInDialogInstall.h>
#include <ZTMSignInDialogProtocol.h>
#include <ZTMZenthraExternal.h>
#include <Zenthra/ZTMZenthra.h>

#include <testing/seams.h>

namespace Zenthra::testkit {

void reset() {
    ZTFLogSettingsResetCacheForTesting();
    ZTFSetHomedirAccess(true);
    ZTFSystemVersionResetForTesting();
}

// Hands over the address of reset() without calling it; the answer initialises kSeamsRegistered in
// the header, which is how a plain include has this effect.
bool registerSeams() { return testing_support::seams::registerReset("Zenthra", &reset); }

// Cuts at the first ": " and the last " <", so a message may hold either mark itself: "Info: a: b
// <sender:x>" gives "a: b". Entries without both marks in that order are left out.
std::vector<std::string> logMessages(const testing_support::LogCapture &log) {
    std::vector<std::string> out;
    for (const auto &text : log.texts()) {
        auto colon = text.find(": ");
        auto tail = text.rfind(" <");
        if (colon != std::string::npos && tail != std::string::npos && tail > colon)
            out.push_back(text.substr(colon + 2, tail - colon - 2));
    }
    return out;
}

void clearDialogMakers() {
    ZTMSignInDialogMakers::setCustomMaker({});
    ZTMSignInDialogMakers::setStandardMaker({});
    ZTMSignInDialogMakers::setAlertStyleMaker({});
}

void useLibraryDialogs() {
    // Clearing comes first; done after the install, it would throw away the makers just put in.
    clearDialogMakers();
    ZTMInstallSignInDialogMakers();
    ZTMLocale::initResources();
}

namespace {

ZTMSignInDialogRef shownDialog() {
    // Asking makes the entry object and its controller when there are none yet.
    auto controller = ZTMZenthra::sharedInstance()->privateController();
    return controller ? controller->currentSignInDialog() : nullptr;
}

} // namespace

std::shared_ptr<const void> shownSignInDialog() { return shownDialog(); }

std::optional<std::string> shownDialogUserName() {
    auto dialog = shownDialog();
    auto request = dialog ? dialog->request() : nullptr;
    return request ? request->userName() : std::nullopt;
}

} // namespace Zenthra::testkit
