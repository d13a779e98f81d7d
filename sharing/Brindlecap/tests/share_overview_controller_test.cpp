// The sharing screen over a scripted delegate: its states, title fit, subtitle, error texts,
// sections, access changes and the invitation sheet.
#include <Brindlecap/share_overview_controller.h>

#include <Panelry/driver.h>
#include <Panelry/system_controllers.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using namespace Brindlecap;

// Answers each request before returning, unless saves are held, and records the requests in order.
// Tests change its fields between steps to move the screen from one state to another.
struct ScriptedDelegate : _UIShareOverviewControllerDelegate {
    // Decides whether the screen is in first sharing or in the shared state. Only a successful
    // save clears it here; tests also set it directly.
    bool initial = true;
    std::optional<std::string> subtitle;
    std::optional<std::string> appName = std::string("Pages");
    std::optional<std::string> url = std::string("https://www.vosmire.com/share/Report");
    std::optional<platform::Error> saveError, urlError;
    std::vector<std::string> calls;
    // Holds the completion of a save while holdSaves is set, so that a test can look at the screen
    // during the save and then finish it with a result of its choice.
    ShareResultCompletion heldSave;
    bool holdSaves = false;

    void shareViewControllerSaveShare(_UIShareOverviewController &screen,
                                      ShareResultCompletion done) override {
        // Reads the permission from the screen's share at the moment of the call, so "save 3" also
        // proves that the new value was on the share before the delegate was asked.
        calls.push_back("save " + std::to_string(screen.share()->publicPermission()));
        if (holdSaves) {
            heldSave = std::move(done);
            return;
        }
        // A failed save passes no share and leaves initial as it was, so the screen stays in first
        // sharing as far as the delegate is concerned.
        if (saveError)
            return done(nullptr, saveError);
        // Cleared before the completion runs, so a screen that asks for its state from inside the
        // completion is already told that this is no longer the first sharing.
        initial = false;
        done(screen.share(), std::nullopt);
    }
    void shareViewControllerCopyShareURL(_UIShareOverviewController &, ShareURLCompletion done) override {
        calls.push_back("url");
        // An error wins over the URL. With neither set, the completion gets two empty values,
        // which is how a link that is missing without a failure is scripted.
        done(urlError ? std::nullopt : url, urlError);
    }
    void shareViewControllerStopSharing(_UIShareOverviewController &) override { calls.push_back("stop"); }
    void shareViewControllerDismiss(_UIShareOverviewController &) override { calls.push_back("dismiss"); }
    void shareViewControllerPerformAuxiliaryAction(_UIShareOverviewController &,
                                                   std::function<void()> done) override {
        calls.push_back("aux");
        done();
    }
    void shareViewControllerPerformHeaderAction(_UIShareOverviewController &,
                                                std::function<void()> done) override {
        calls.push_back("header");
        done();
    }
    bool shareViewControllerInCollaborationMode(_UIShareOverviewController &) override { return false; }
    std::optional<std::string> shareViewControllerSubtitle(_UIShareOverviewController &) override {
        return subtitle;
    }
    std::optional<std::string> shareViewControllerHeaderActionTitle(_UIShareOverviewController &) override {
        return std::nullopt;
    }
    bool shareViewControllerIsInitialShare(_UIShareOverviewController &) override { return initial; }
    Panelry::ImageRef shareViewControllerThumbnail(_UIShareOverviewController &) override { return nullptr; }
    std::optional<std::string> shareViewControllerAppName(_UIShareOverviewController &) override {
        return appName;
    }
};

class ShareOverviewTest : public ::testing::Test {
protected:
    // Brings the screen to the state in which a share is known. The delegate's answer is set
    // first, because the screen asks for it while it takes the share and the name.
    void open(int64_t permission, bool initial, std::string name = "Report") {
        delegate_.initial = initial;
        screen_.viewWillAppear();
        screen_.setShare(std::make_shared<Nimbrel::NMQShare>("share", permission));
        screen_.setItemName(name);
    }
    testing_support::DeviceEnvironment env_;
    ScriptedDelegate delegate_;
    // Declared after the delegate whose address it takes: members are built in this order and
    // destroyed in reverse, so the delegate outlives the screen.
    _UIShareOverviewController screen_{&delegate_};
};

// Comparing the whole list checks the number and the order of the sections together with their
// heights.
std::vector<double> headerHeights(const std::vector<ShareSection> &sections) {
    std::vector<double> heights;
    for (const auto &s : sections)
        heights.push_back(s.headerHeight);
    return heights;
}

// Builds an error without a description, so the texts shown for it must come from its domain and
// code.
platform::Error networkError(int64_t code) { return platform::Error(Nimbrel::NMQErrorDomain, code); }

} // namespace

TEST_F(ShareOverviewTest, FourStatesWithTheirButtonsAndSections) {
    // No share has been set yet, which is what keeps the screen in the preparing state with an
    // empty table.
    screen_.viewWillAppear();
    EXPECT_EQ(screen_.state(), ShareScreenState::Preparing);
    EXPECT_EQ(screen_.titleText(), "Preparing to share…");
    EXPECT_TRUE(screen_.sections().empty());

    open(3, true);
    EXPECT_EQ(screen_.state(), ShareScreenState::FirstSharing);
    EXPECT_EQ(screen_.closeButtonTitle(), "Cancel");
    EXPECT_EQ(screen_.shareButtonTitle(), "Share");
    // First sharing has the permission section alone; the link and Stop Sharing sections appear
    // once the document is shared.
    EXPECT_EQ(headerHeights(screen_.sections()), (std::vector<double>{28}));
    EXPECT_EQ(screen_.sections()[0].footer, "Anyone with the link can edit.");
}

TEST_F(ShareOverviewTest, SharedStateShowsLinkAndStopSharingWhoseHeaderFollowsTheAuxiliarySection) {
    open(2, false);
    EXPECT_EQ(screen_.state(), ShareScreenState::Shared);
    EXPECT_EQ(screen_.closeButtonTitle(), "Done");
    EXPECT_EQ(screen_.shareButtonTitle(), "Share Link");
    auto sections = screen_.sections();
    // The sections are permissions, link and Stop Sharing. Without an auxiliary action, Stop
    // Sharing follows the link directly and has the 31 point header itself.
    EXPECT_EQ(headerHeights(sections), (std::vector<double>{28, 48, 31}));
    EXPECT_EQ(sections[0].footer, "Others can view, but not edit.");
    EXPECT_EQ(sections[1].items[0].title, "https://www.vosmire.com/share/Report");
    EXPECT_TRUE(sections[1].items[0].enabled);
    EXPECT_TRUE(sections[2].items[0].destructive);

    screen_.setAuxiliaryActionTitle("Send a Copy");
    sections = screen_.sections();
    // The auxiliary section now comes third and takes over the 31 point header. With its footer of
    // 4 and the header of 4 below it, Stop Sharing sits close under it as the fourth section.
    EXPECT_EQ(headerHeights(sections), (std::vector<double>{28, 48, 31, 4}));
    EXPECT_EQ(sections[2].footerHeight, 4);
    EXPECT_EQ(sections[3].items[0].action, "stopSharing:");
}

TEST_F(ShareOverviewTest, LinkWithoutURLIsUnavailableAndNotSelectable) {
    // The delegate now reports neither a URL nor an error, so the row turns into a disabled
    // placeholder and no alert comes up.
    delegate_.url.reset();
    open(3, false);
    const auto link = screen_.sections()[1].items[0];
    EXPECT_EQ(link.title, "Link unavailable");
    EXPECT_FALSE(link.enabled);
    EXPECT_FALSE(screen_.alert());
}

// The title is one sentence on two lines while it fits. A longer name gets a line of its own and
// the rest of the sentence moves to the overflow line, which otherwise holds a single space
// instead of an empty string.
TEST_F(ShareOverviewTest, TitleFitsOnTwoLinesOrSplitsOntoTheOverflowLine) {
    open(3, true, "Report");
    EXPECT_EQ(screen_.titleLines(), 2);
    EXPECT_EQ(screen_.titleText(), "“Report” is ready to be shared.");
    EXPECT_EQ(screen_.titleOverflowText(), " ");

    // Forty characters plus the sentence are too wide for two lines, so the quoted name stands
    // alone and the label drops to one line.
    screen_.setItemName(std::string(40, 'x'));
    EXPECT_EQ(screen_.titleLines(), 1);
    EXPECT_EQ(screen_.titleText(), "“" + std::string(40, 'x') + "”");
    EXPECT_EQ(screen_.titleOverflowText(), "is ready to be shared.");

    // Changing the delegate's answer does not notify the screen; the layout pass makes it ask
    // again and replace the ending of the sentence. The long name is still set, so the new ending
    // appears on the overflow line.
    delegate_.initial = false;
    screen_.viewDidLayoutSubviews();
    EXPECT_EQ(screen_.titleOverflowText(), "is shared.");
    screen_.setItemName("Report");
    EXPECT_EQ(screen_.titleText(), "“Report” is shared.");
}

TEST_F(ShareOverviewTest, DefaultSubtitleByWidthAndStateAndTheDelegatesOwn) {
    // 320 is the last width that gets the short text and 321 the first that gets the long one, so
    // the two values pin the boundary from both sides.
    screen_.setViewWidth(320);
    open(3, true);
    EXPECT_EQ(screen_.detailText(), "Now you can easily collaborate with others.");
    screen_.setViewWidth(321);
    screen_.viewDidLayoutSubviews();
    EXPECT_EQ(screen_.detailText(),
              "Now you can easily collaborate with others on Kestrum, Velomar and the web.");
    // Once the document is shared, the default text depends on the state and no longer invites
    // people to collaborate.
    delegate_.initial = false;
    screen_.viewDidLayoutSubviews();
    EXPECT_EQ(screen_.detailText(), "Manage how people can view or edit your document.");
    // A subtitle from the delegate replaces the default text altogether.
    delegate_.subtitle = "Shared by the host";
    screen_.viewDidLayoutSubviews();
    EXPECT_EQ(screen_.detailText(), "Shared by the host");
}

TEST_F(ShareOverviewTest, ErrorTextsByDomainCodeAndState) {
    // The outer domain and code have no text of their own. With the underlying network error 4 the
    // screen shows the texts for that error, and the same outer error without one gets the general
    // texts.
    platform::Error wrapped("DVTDriftvaultErrorDomain", 17);
    wrapped.setUnderlyingError(networkError(4));
    platform::Error wrappedWithout("DVTDriftvaultErrorDomain", 17);
    // The title depends on the state as well as the error, so codes 3 and 4 each appear with both
    // values of initial. The last case has code 4 in another domain and gets the general texts,
    // which shows that the code counts only together with its domain.
    struct Case {
        platform::Error error;
        bool initial;
        std::string title, message;
    } cases[] = {
        {networkError(4), true, "Pages couldn’t connect to Skelbra.",
         "There may be a problem with the server or network. Please try again later."},
        {networkError(4), false, "You can’t manage settings offline.",
         "There may be a problem with the server or network. Please try again later."},
        {networkError(3), true, "Pages couldn’t connect to Skelbra.",
         "Check your Internet connection, then try again."},
        {networkError(3), false, "You can’t manage settings offline.",
         "Check your Internet connection, then try again."},
        {wrapped, true, "Pages couldn’t connect to Skelbra.",
         "There may be a problem with the server or network. Please try again later."},
        {wrappedWithout, true, "Sorry, this document can’t be shared right now.", "Please try again later."},
        {platform::Error("Other", 4), false, "Sorry, you can’t manage settings right now",
         "Please try again later."},
    };
    for (const auto &c : cases) {
        // Each case has its own delegate and screen, so an alert left from the case before cannot
        // satisfy the checks. No share is set, so an error can be presented before one is known.
        ScriptedDelegate delegate;
        delegate.initial = c.initial;
        _UIShareOverviewController screen(&delegate);
        screen.presentError(c.error);
        ASSERT_TRUE(screen.alert());
        EXPECT_EQ(screen.alert()->title, c.title) << c.error.domain() << " " << c.error.code();
        EXPECT_EQ(screen.alert()->message, c.message);
        EXPECT_EQ(screen.alert()->actionTitle, "OK");
        EXPECT_EQ(screen.state(), ShareScreenState::Failed);
    }
}

TEST_F(ShareOverviewTest, AnErrorEmptiesTheTableHidesTheHeaderActionAndSurvivesLayout) {
    open(3, false);
    // This error carries a description, which is shown as it is under a general title, unlike the
    // errors above whose texts depend on domain and code.
    screen_.presentError(platform::Error::make("Other", 1, "The share could not be read."));
    EXPECT_TRUE(screen_.sections().empty());
    EXPECT_TRUE(screen_.headerActionButtonHidden());
    // Layout and a new name both normally rebuild the title and subtitle. After an error they must
    // leave its texts in place.
    screen_.viewDidLayoutSubviews();
    screen_.setItemName("Report");
    EXPECT_EQ(screen_.titleText(), "An error has occurred");
    EXPECT_EQ(screen_.detailText(), "The share could not be read.");
    // The alert's button asks the delegate to dismiss. The delegate here only records that, so the
    // spinner is still showing.
    screen_.chooseAlertAction();
    EXPECT_EQ(delegate_.calls.back(), "dismiss");
    EXPECT_TRUE(screen_.spinnerShowing());
}

TEST_F(ShareOverviewTest, AccessChangesSaveOnlyOutsideFirstSharing) {
    open(3, true);
    // In first sharing the choice changes the share in memory only; it is saved with the first
    // invitation.
    screen_.setAccessType(2);
    EXPECT_EQ(screen_.share()->publicPermission(), 2);
    EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "save 2"), 0);

    // From here the same setter saves at once. The save is held so that the spinner can be seen
    // while it is under way.
    delegate_.initial = false;
    delegate_.holdSaves = true;
    screen_.setAccessType(3);
    EXPECT_TRUE(screen_.spinnerShowing());
    EXPECT_EQ(delegate_.calls.back(), "save 3");
    // The share already had permission 3 when the save began, as "save 3" shows, so the failure
    // has to put back the earlier 2.
    delegate_.heldSave(nullptr, platform::Error("Other", 9));
    EXPECT_FALSE(screen_.spinnerShowing());
    EXPECT_EQ(screen_.share()->publicPermission(), 2) << "a failed save keeps the previous permission";
    ASSERT_TRUE(screen_.alert());
    EXPECT_EQ(screen_.alert()->title, "Sorry, you can’t manage settings right now");
}

TEST_F(ShareOverviewTest, FirstInvitationSavesThenOffersTheSheetWithFilledTemplates) {
    // The name contains markup characters to tell the three templates apart: the subject and the
    // message take it literally, while the mail body must escape it.
    open(3, true, "A <b> & B");
    screen_.setMailSubject("#ITEM_NAME#");
    screen_.setMailTemplate("<p>#ITEM_NAME#: #SHARE_URL#</p>");
    screen_.setMessageTemplate("#ITEM_NAME# #SHARE_URL#");
    // Drops what opening the screen recorded, so that the list below holds only the calls the
    // invitation made.
    delegate_.calls.clear();
    screen_.sendBrindlecap();
    // The order matters: the share is saved first, and the URL is requested only after that save
    // has succeeded.
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"save 3", "url"}));
    ASSERT_TRUE(screen_.presentedActivity());
    const auto &sheet = *screen_.presentedActivity();
    EXPECT_EQ(sheet.activityItems(), (std::vector<std::string>{"https://www.vosmire.com/share/Report"}));
    EXPECT_EQ(sheet.mailSubject(), "A <b> & B");
    EXPECT_EQ(sheet.mailBody(), "<p>A &lt;b&gt; &amp; B: https://www.vosmire.com/share/Report</p>");
    EXPECT_EQ(sheet.messageBody(), "A <b> & B https://www.vosmire.com/share/Report");
    // The successful save turned initial off, so the screen has moved to the shared state by the
    // time the sheet is offered.
    EXPECT_EQ(screen_.state(), ShareScreenState::Shared);
    EXPECT_EQ(screen_.shareButtonTitle(), "Share Link");
    EXPECT_FALSE(screen_.spinnerShowing());
}

TEST_F(ShareOverviewTest, InvitationFailuresAlertWithoutASheet) {
    open(3, true);
    // The first half fails at the save, so the invitation ends before a URL could be put on a
    // sheet.
    delegate_.saveError = networkError(3);
    screen_.sendBrindlecap();
    EXPECT_FALSE(screen_.shareButtonTitle()) << "the share button is removed after a failed save";
    EXPECT_FALSE(screen_.presentedActivity());
    ASSERT_TRUE(screen_.alert());
    EXPECT_EQ(screen_.state(), ShareScreenState::Failed);

    // The first screen has already failed, so the URL failure gets a fresh screen, opened in the
    // shared state.
    ScriptedDelegate delegate;
    delegate.initial = false;
    // The error is set before the share, so it is in place for any URL request the screen makes.
    delegate.urlError = networkError(4);
    _UIShareOverviewController shared(&delegate);
    shared.setShare(std::make_shared<Nimbrel::NMQShare>("share", 2));
    delegate.calls.clear();
    shared.sendBrindlecap();
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"url"})) << "the shared state skips the save";
    EXPECT_FALSE(shared.presentedActivity());
    ASSERT_TRUE(shared.alert());
    EXPECT_EQ(shared.alert()->title, "You can’t manage settings offline.");
}

TEST_F(ShareOverviewTest, TheTableReachesTheScreensRegistryAndCopiesTheLink) {
    Panelry::Driver driver;
    open(3, false);
    ASSERT_TRUE(screen_.staticTableDataSource());
    // Permissions, link and Stop Sharing, as the document is shared and no auxiliary title is set.
    EXPECT_EQ(screen_.selectionTable()->numberOfSections(), 3);
    delegate_.calls.clear();
    // The tap goes through the table and the screen's own access setter, which saves because this
    // is not the first sharing. The delegate answers at once, so the new type is final when the
    // tap returns.
    EXPECT_TRUE(screen_.tapRowTitled("View only"));
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"save 2"}));
    EXPECT_EQ(screen_.accessType(), 2);

    // Tapping the link only opens the menu; the text reaches the pasteboard when the menu item is
    // chosen.
    EXPECT_TRUE(screen_.tapRowTitled("https://www.vosmire.com/share/Report"));
    ASSERT_TRUE(Panelry::MenuController::shared().isMenuVisible());
    EXPECT_TRUE(Panelry::MenuController::shared().chooseItem("Copy Link"));
    EXPECT_EQ(Panelry::Pasteboard::general().string(), "https://www.vosmire.com/share/Report");

    EXPECT_TRUE(screen_.tapRowTitled("Stop Sharing"));
    EXPECT_EQ(delegate_.calls.back(), "stop");
    EXPECT_TRUE(screen_.spinnerShowing());
    EXPECT_FALSE(screen_.tapRowTitled("Sharing Settings")) << "not a row";
}
