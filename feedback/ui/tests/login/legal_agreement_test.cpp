// The legal agreement and the privacy notice: what each answer stores, the document shown, and the
// notice's size on a tablet.
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "login/PLRLoginScenes.h"
#include "login/PLRSubmissionAgreementViewController.h"
#include "login/PLRVLegalViewController.h"

#include <PlumoraData/app_bundle.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/event_log.h>

#include <filesystem>
#include <fstream>

namespace {

// Each agreement test can swap in its own application bundle, and presents the scene over a plain
// screen so that it can see when the scene goes away.
class LegalAgreementTest : public plr_ui_test::PLRUIFixture {
protected:
    // The event log is checked after each test, so a refused presentation or unwind fails it even
    // when the screens ended up looking right.
    void TearDown() override {
        // Nothing here presents over a transition or unwinds to nowhere.
        EXPECT_EQ(Panelry::events::entriesOf("presentation refused"), std::vector<std::string>{});
        EXPECT_EQ(Panelry::events::entriesOf("unwind refused"), std::vector<std::string>{});
        // The bundle set by a test applies to the whole process; it is taken back here so that
        // later tests do not read this test's document.
        PLRSetApplicationBundle(nullptr);
        PLRUIFixture::TearDown();
    }
    // An application bundle of its own holding the agreement document with these bytes (none: no
    // document).
    void useBundleWithAgreement(const std::string &name, const std::optional<std::string> &document) {
        // The folder takes the case's name, so a document written for one case cannot turn up in
        // the "missing" one.
        std::string folder = root().path() + "/" + name + ".app";
        std::filesystem::create_directories(folder);
        // Without a document the folder still exists: the bundle is valid and only lacks the file.
        if (document)
            std::ofstream(folder + "/EA1124_Plumora_Temp.rtf", std::ios::binary) << *document;
        PLRSetApplicationBundle(std::make_shared<platform::Bundle>(folder));
    }
    // The agreement as the login flow shows it: in its own stack, presented full screen.
    std::shared_ptr<PLRVLegalViewController> showAgreement() {
        // A new storyboard for each call gives a new agreement screen, with nothing kept from an
        // earlier one.
        auto storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterLoginScenes(*storyboard);
        auto stack = std::dynamic_pointer_cast<Panelry::NavigationController>(
            storyboard->instantiateViewControllerWithIdentifier(PLRLegalAgreementSceneIdentifier));
        // Kept in the fixture so that a test can ask the presenter whether the agreement has been
        // dismissed.
        presenter = presentOverPlainScreen(stack);
        return std::dynamic_pointer_cast<PLRVLegalViewController>(stack->topViewController());
    }
    std::shared_ptr<Panelry::ViewController> presenter;
};

TEST_F(LegalAgreementTest, ShowsTheDocumentOrNothingAndCanAlwaysBeAccepted) {
    struct Row {
        const char *name;
        std::optional<std::string> document;
        std::string shown;
    };
    // A missing or truncated document leaves the text empty, but both buttons keep their titles
    // and accepting still works. The readable row also shows that RTF markup is turned into plain
    // text.
    for (const Row &row :
         {Row{"readable", std::string("{\\rtf1\\ansi Please read {\\b this}.}"), "Please read this."},
          Row{"missing", std::nullopt, ""}, Row{"unreadable", std::string("{\\rtf1 cut off"), ""}}) {
        SCOPED_TRACE(row.name);
        // The row before has stored 5; without this the check after the tap would pass even if
        // nothing were written.
        platform::UserDefaults::standard().removeObject(PLRAgreedLegalVersionKey);
        // The bundle has to be in place before the agreement is shown, because the text is checked
        // right after.
        useBundleWithAgreement(row.name, row.document);
        auto legal = showAgreement();
        ASSERT_TRUE(legal);
        EXPECT_EQ(legal->textView()->text(), row.shown);
        EXPECT_EQ(legal->acceptButton()->title(), "ACCEPT");
        EXPECT_EQ(legal->declineButton()->title(), "DECLINE");

        ASSERT_TRUE(legal->acceptButton()->tap());
        driver.pump();
        EXPECT_EQ(platform::UserDefaults::standard().integerForKey(PLRAgreedLegalVersionKey), 5);
        // Accepting also closes the agreement, with no further step by the user.
        EXPECT_FALSE(presenter->presentedViewController());
    }
}

TEST_F(LegalAgreementTest, DecliningExplainsAndChangesNothing) {
    // An older version is stored first, so that both a wrongly written 5 and a removed value would
    // show up at the end.
    platform::UserDefaults::standard().setInteger(PLRAgreedLegalVersionKey, 4);
    auto legal = showAgreement();
    // Declining can be repeated. Each alert has to be closed before the next tap, or the next one
    // would have to present over it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(legal->declineButton()->tap());
        driver.pump();
        auto alert = std::dynamic_pointer_cast<Panelry::AlertController>(
            legal->navigationController()->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), "");
        EXPECT_EQ(alert->message(), "AGREEMENT_REQUIREMENT");
        ASSERT_EQ(alert->actions().size(), 1u);
        // The one action only closes the alert; the agreement stays underneath, still waiting for
        // an answer.
        EXPECT_EQ(alert->actions()[0]->style(), Panelry::AlertActionStyle::Cancel);
        ASSERT_TRUE(driver.tapAlertAction("OK").ok());
        driver.pump();
    }
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(PLRAgreedLegalVersionKey), 4);
    EXPECT_TRUE(legal->isVisible());
}

// The editor's side of the privacy notice: the two unwind actions it offers.
class NoticePresenter : public Panelry::ViewController {
public:
    NoticePresenter() {
        // The handler copies the pointer to a string literal, which lives as long as the program,
        // so it stays valid after the loop.
        for (const char *identifier : {"didAcceptPrivacyNotice", "didDeclinePrivacyNotice"})
            addUnwindAction(identifier, [this, identifier](Panelry::StoryboardSegue &) {
                unwinds.push_back(identifier);
            });
    }
    // Kept in order of arrival, so comparing the whole vector also catches a second unwind.
    std::vector<std::string> unwinds;
};

TEST_F(LegalAgreementTest, EachPrivacyAnswerStoresItsValueAndUnwinds) {
    struct Row {
        // The handler is called through a member pointer, which lets one loop test the three
        // answers without going through the buttons.
        void (PLRSubmissionAgreementViewController::*press)(const Panelry::Control *);
        // The opposite of the expected result in each row, so a handler that stores nothing fails.
        bool storedBefore;
        bool suppressed;
        const char *unwind;
    };
    const Row rows[] = {
        {&PLRSubmissionAgreementViewController::didPressAlwaysAgreeButton, false, true,
         "didAcceptPrivacyNotice"},
        // Always agree, and later agree once: back to asking.
        {&PLRSubmissionAgreementViewController::didPressAgreeButton, true, false, "didAcceptPrivacyNotice"},
        {&PLRSubmissionAgreementViewController::didPressDisagreeButton, true, false,
         "didDeclinePrivacyNotice"},
    };
    auto storyboard = Panelry::Storyboard::make("Main");
    PLRRegisterLoginScenes(*storyboard);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.unwind);
        auto &defaults = platform::UserDefaults::standard();
        defaults.setBool(PLRSuppressPrivacyNoticeKey, row.storedBefore);
        // A new presenter for each row starts with an empty record of unwinds.
        auto editor = std::make_shared<NoticePresenter>();
        // The segue has to be added before it is performed below by its identifier.
        PLRAddPrivacyNoticeSegue(*editor, storyboard);
        show(editor);
        editor->performSegueWithIdentifier(PLRBugFormLegalSubmissionPresentation, {});
        driver.pump();
        auto notice = std::dynamic_pointer_cast<PLRSubmissionAgreementViewController>(
            editor->presentedViewController());
        ASSERT_TRUE(notice);
        ((*notice).*row.press)(nullptr);
        driver.pump();
        EXPECT_EQ(defaults.boolForKey(PLRSuppressPrivacyNoticeKey), row.suppressed);
        EXPECT_EQ(editor->unwinds, std::vector<std::string>{row.unwind});
        // The unwind has to take the notice away as well as report the answer.
        EXPECT_FALSE(editor->presentedViewController());
    }
}

// The test above calls the handlers directly; this one goes through the button on screen, so it
// fails if the button is tied to the wrong handler.
TEST_F(LegalAgreementTest, PrivacyNoticeButtonsAreWiredToTheirAnswers) {
    auto editor = std::make_shared<NoticePresenter>();
    show(editor);
    auto notice = std::make_shared<PLRSubmissionAgreementViewController>();
    // Presented without the segue: the unwind still finds the editor, because the editor is what
    // presents the notice.
    editor->presentViewController(notice, false);
    driver.pump();
    ASSERT_TRUE(driver.tap("PRIVACY_DISAGREE").ok()) << driver.dump();
    driver.pump();
    EXPECT_EQ(editor->unwinds, std::vector<std::string>{"didDeclinePrivacyNotice"});
}

TEST_F(LegalAgreementTest, OnATabletTheNoticeAsksForFourFifthsOfItsTextWidth) {
    auto &screen = Panelry::Application::shared().screen();
    struct Row {
        Panelry::UserInterfaceIdiom idiom;
        bool scrolls;
        double preferredWidth;
    };
    // On a tablet four fifths of 500 is 400, and the text is laid out in full without scrolling.
    // On a phone the text scrolls and no width is asked for, which leaves 0.
    for (const Row &row : {Row{Panelry::UserInterfaceIdiom::Pad, false, 400},
                           Row{Panelry::UserInterfaceIdiom::Phone, true, 0}}) {
        screen.setIdiom(row.idiom);
        // The text view keeps 20 points on either side: 500 points wide.
        screen.setBounds(Panelry::Rect::make(0, 0, 540, 620));
        auto notice = std::make_shared<PLRSubmissionAgreementViewController>();
        // Asking for the view loads it, so the idiom and the bounds have to be set before this
        // line.
        notice->view();
        EXPECT_EQ(notice->legalTextView()->isScrollEnabled(), row.scrolls);
        EXPECT_EQ(notice->preferredContentSize().width, row.preferredWidth);
        if (row.idiom == Panelry::UserInterfaceIdiom::Pad) {
            EXPECT_EQ(notice->legalTextView()->frame().width(), 400);
            // The height follows the text once it is laid out at the narrower width, plus 12
            // points.
            EXPECT_EQ(notice->preferredContentSize().height, notice->legalTextView()->frame().height() + 12);
        }
    }
}

} // namespace
