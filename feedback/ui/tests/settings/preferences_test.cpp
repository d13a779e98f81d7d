// The settings sheet: the reset row and its three keys, sign-out with and without uploads under
// way, and the version line.
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "settings/PLRSettingsScenes.h"
#include "settings/PLRVPreferencesViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/upload_task.h>

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/event_log.h>

#include <Stratyx/context.h>

#include <filesystem>
#include <fstream>

namespace {

// Rows are tapped by position, so these two paths have to follow when rows or sections of the
// sheet are moved.
const Panelry::IndexPath kResetRow{0, 0};
const Panelry::IndexPath kSignOutRow{1, 0};

// The helpers belong together: showSettings stores the presenter that sheetGone asks later, so a
// test has to show the sheet before it waits for it to go.
class PreferencesTest : public plr_ui_test::PLRUIFixture {
protected:
    void SetUp() override {
        PLRUIFixture::SetUp();
        auto &defaults = platform::UserDefaults::standard();
        // One of these keys is enough to turn the reset row on, so a leftover from an earlier test
        // would break the case with nothing stored.
        for (const char *key :
             {PLRSuppressPrivacyNoticeKey, PLRSuppressPrivacyNoticeUserKey, PLRAgreedLegalVersionKey})
            defaults.removeObject(key);
    }
    void TearDown() override {
        // Nothing here presents over a transition or unwinds to nowhere.
        EXPECT_EQ(Panelry::events::entriesOf("presentation refused"), std::vector<std::string>{});
        EXPECT_EQ(Panelry::events::entriesOf("unwind refused"), std::vector<std::string>{});
        // The application bundle is set through a free function and would outlast this fixture.
        // The version test points it into its own temporary folder, so it is taken back here for
        // all tests.
        PLRSetApplicationBundle(nullptr);
        PLRUIFixture::TearDown();
    }
    // The sheet as the project list presents it.
    std::shared_ptr<PLRVPreferencesViewController> showSettings() {
        // The scenes have to be registered on the storyboard before one of them can be
        // instantiated by its identifier.
        auto storyboard = Panelry::Storyboard::make("Main");
        PLRRegisterSettingsScenes(*storyboard);
        auto stack = std::dynamic_pointer_cast<Panelry::NavigationController>(
            storyboard->instantiateViewControllerWithIdentifier(PLRSettingsSceneIdentifier));
        presenter = presentOverPlainScreen(stack);
        // The cast gives null when the top of the stack is another kind of screen.
        return std::dynamic_pointer_cast<PLRVPreferencesViewController>(stack->topViewController());
    }
    // Alerts show over the sheet's stack.
    std::shared_ptr<Panelry::AlertController> alertOver(Panelry::ViewController &controller) {
        // Without a navigation stack, or with something other than an alert on top of it, the
        // result is null. Tests use that as the sign that nothing was asked.
        auto *stack = controller.navigationController();
        return std::dynamic_pointer_cast<Panelry::AlertController>(stack ? stack->presentedViewController()
                                                                         : nullptr);
    }
    // "title | message | action:style ...", or empty without an alert.
    std::string describeAlert(Panelry::ViewController &controller) {
        auto alert = alertOver(controller);
        if (!alert)
            return {};
        // The number after the colon is the value of the action's style. The reset alert therefore
        // reads "RESET_WARNINGS | RESET_WARNINGS_MESSAGE | YES:2 NO:0", which checks the wording,
        // the order of the buttons and their styles in one comparison.
        std::string text = alert->alertTitle() + " | " + alert->message() + " |";
        for (const auto &action : alert->actions())
            text += " " + action->title() + ":" + std::to_string(static_cast<int>(action->style()));
        return text;
    }
    static bool rowIsGrey(PLRVPreferencesViewController &sheet) {
        return sheet.resetWarningsCell()->textLabel()->textColor() == Panelry::Color::white(0.5);
    }
    // A response in `stage` with its upload record, saved.
    void insertUploadingResponse(int64_t id, int64_t stage) {
        auto context = data->mainQueueContext();
        auto response = std::dynamic_pointer_cast<PLRFormResponse>(
            context->insertNewObject(PLRFormResponse::entityName()));
        // The fatal assertions return from this helper alone, and they compile just because it
        // returns void. The calling test goes on, so it checks the number of upload records itself
        // before relying on them.
        ASSERT_TRUE(response);
        response->setValue("remoteID", platform::Value(id));
        response->setLocalSubmissionStage(static_cast<uint64_t>(stage));
        response->setObject("uploadTask", context->insertNewObject(PLRUploadTask::entityName()));
        platform::Error error;
        // The objects are made in the main queue context while count looks through the private
        // one, so they have to be saved before they can be counted there.
        ASSERT_TRUE(context->save(&error)) << error.description();
    }
    size_t count(const std::string &entity, std::optional<int64_t> stage = std::nullopt) {
        size_t n = 0;
        auto context = data->privateQueueContext();
        // performAndWait blocks until the closure has run, which is why it may write to the local
        // n by reference and why n is final when it is returned.
        context->performAndWait([&] {
            Stratyx::FetchRequest request(entity);
            if (stage)
                request.predicate = Stratyx::eq("localSubmissionStage", platform::Value(*stage));
            // A count that fails is reported as 0.
            n = context->countForFetchRequest(request).valueOr(0);
        });
        return n;
    }
    // An empty presenter is not enough: the dismissal may still be animating, so no transition may
    // be in flight either.
    bool sheetGone() const {
        return !presenter->presentedViewController() && Panelry::Transitions::inFlight() == 0;
    }

    std::shared_ptr<Panelry::ViewController> presenter;
};

TEST_F(PreferencesTest, NothingStoredGivesAGreyRowThatAsksNothing) {
    auto sheet = showSettings();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isWarningsOn());
    EXPECT_TRUE(rowIsGrey(*sheet));
    EXPECT_EQ(sheet->resetWarningsCell()->selectionStyle(), 0);
    // The tap is sent to the grey row all the same. What is tested is that it leads to no alert,
    // not that the row cannot be tapped.
    sheet->tableView()->tapRow(kResetRow);
    driver.pump();
    EXPECT_FALSE(alertOver(*sheet));
}

TEST_F(PreferencesTest, ResettingRemovesTheThreeKeysAndTheAgreementComesBack) {
    // The first three rows store one key each, to show that a single one turns the warnings on.
    // The last stores them together, to show that one reset removes the lot.
    struct Row {
        const char *name;
        std::function<void(platform::UserDefaults &)> store;
    };
    const Row rows[] = {
        {"suppressed", [](auto &d) { d.setBool(PLRSuppressPrivacyNoticeKey, true); }},
        {"per-user key",
         [](auto &d) { d.setObject(PLRSuppressPrivacyNoticeUserKey, platform::Value("anyone")); }},
        {"accepted agreement", [](auto &d) { d.setInteger(PLRAgreedLegalVersionKey, 5); }},
        {"all three",
         [](auto &d) {
             d.setBool(PLRSuppressPrivacyNoticeKey, true);
             // This key holds a bool here and the string "anyone" in the row for it alone. The
             // reset has to remove it whatever type of value it carries.
             d.setObject(PLRSuppressPrivacyNoticeUserKey, platform::Value(true));
             d.setInteger(PLRAgreedLegalVersionKey, 5);
         }},
    };
    auto &defaults = platform::UserDefaults::standard();
    // The rows share the same defaults. That works because the reset at the end of a row leaves
    // none of the three keys behind for the next one.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.store(defaults);
        auto sheet = showSettings();
        EXPECT_TRUE(sheet->isWarningsOn());
        EXPECT_FALSE(rowIsGrey(*sheet));
        sheet->tableView()->tapRow(kResetRow);
        driver.pump();
        EXPECT_EQ(describeAlert(*sheet), "RESET_WARNINGS | RESET_WARNINGS_MESSAGE | YES:2 NO:0");
        ASSERT_TRUE(driver.tapAlertAction("YES").ok());
        driver.pump();
        for (const char *key :
             {PLRSuppressPrivacyNoticeKey, PLRSuppressPrivacyNoticeUserKey, PLRAgreedLegalVersionKey})
            EXPECT_FALSE(defaults.objectForKey(key)) << key;
        // This is the sheet that was open during the reset, so its row has to turn grey in place,
        // without the sheet being shown again.
        EXPECT_TRUE(rowIsGrey(*sheet));
        EXPECT_FALSE(sheet->isWarningsOn());
    }

    // The next start-up asks for the agreement again.
    std::optional<PLRStartupUIFlags> flags;
    // The completion hands its result to the main queue, where the waiting test reads it, so the
    // optional is not written from another thread. The flags are copied into the block because the
    // parameter is gone by the time it runs.
    data->loginManager()->interactiveStartupWithCompletion([&](PLRLoginProblems, PLRStartupUIFlags f) {
        platform::Queue::main()->async([&flags, f] { flags = f; });
    });
    ASSERT_TRUE(waitUntil([&] { return flags.has_value(); }));
    // One bit is tested instead of the whole value, since the start-up may ask for other things,
    // such as a sign-in, at the same time.
    EXPECT_TRUE(*flags & PLRStartupUILegalAgreement);
}

TEST_F(PreferencesTest, AnsweringNoKeepsTheWarnings) {
    platform::UserDefaults::standard().setInteger(PLRAgreedLegalVersionKey, 5);
    auto sheet = showSettings();
    sheet->tableView()->tapRow(kResetRow);
    driver.pump();
    ASSERT_TRUE(driver.tapAlertAction("NO").ok());
    driver.pump();
    // The stored 5 has to be unchanged, not merely present: answering "NO" must not write to the
    // defaults.
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(PLRAgreedLegalVersionKey), 5);
    EXPECT_FALSE(rowIsGrey(*sheet));
}

TEST_F(PreferencesTest, SigningOutWithoutUploadsLogsOutAndClosesWithoutAsking) {
    signIn();
    // A counter and not a flag, so that a log-out announced twice would show as 2.
    int logOuts = 0;
    auto token = data->notificationCenter().addObserver(PLRUserDidLogOut, nullptr,
                                                        [&](const platform::Notification &) { ++logOuts; });
    auto sheet = showSettings();
    sheet->tableView()->tapRow(kSignOutRow);
    EXPECT_FALSE(alertOver(*sheet));
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateNotLoggedIn);
    EXPECT_EQ(logOuts, 1);
}

TEST_F(PreferencesTest, SigningOutWhileUploadingWarnsAndCancelsOnlyTheUploadsUnderWay) {
    signIn();
    // Two responses are in stage 2, which counts as under way, and one is in stage 4, which must
    // come through the sign-out untouched. All three have an upload record, so the records start
    // at 3.
    insertUploadingResponse(9001, 2);
    insertUploadingResponse(9002, 2);
    insertUploadingResponse(9003, 4);
    ASSERT_EQ(count(PLRUploadTask::entityName()), 3u);
    auto sheet = showSettings();

    // "CANCEL" leaves everything as it was.
    sheet->tableView()->tapRow(kSignOutRow);
    driver.pump();
    EXPECT_EQ(describeAlert(*sheet),
              "SIGNOUT_UPLOAD_WARN_TITLE | SIGNOUT_UPLOAD_WARN_MESSAGE | CANCEL:0 SIGNOUT:2");
    ASSERT_TRUE(driver.tapAlertAction("CANCEL").ok());
    driver.pump();
    EXPECT_EQ(count(PLRFormResponse::entityName(), 2), 2u);
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateLoggedIn);

    // The question comes up again on the second tap, so the earlier "CANCEL" must not be
    // remembered.
    sheet->tableView()->tapRow(kSignOutRow);
    driver.pump();
    ASSERT_TRUE(alertOver(*sheet));
    ASSERT_TRUE(driver.tapAlertAction("SIGNOUT").ok());
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
    // The responses themselves survive: the two from stage 2 go back to stage 0 and the third
    // stays in stage 4. Of the 3 upload records the 2 cancelled ones are gone, which leaves 1.
    EXPECT_EQ(count(PLRFormResponse::entityName(), 2), 0u);
    EXPECT_EQ(count(PLRFormResponse::entityName(), 0), 2u);
    EXPECT_EQ(count(PLRFormResponse::entityName(), 4), 1u);
    EXPECT_EQ(count(PLRUploadTask::entityName()), 1u);
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateNotLoggedIn);
}

TEST_F(PreferencesTest, TitleDoneAndTheVersionLine) {
    std::string folder = root().path() + "/N.app";
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the property list is
    // completely written before the bundle is made from the folder.
    std::ofstream(folder + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>N</string>"
           "<key>CFBundleShortVersionString</key><string>1.2</string>"
           "<key>CFBundleVersion</key><string>345</string></dict></plist>";
    // The bundle has to be in place before the sheet is shown, because the version line is made
    // from it: name, short version, then the build in brackets, here "N 1.2 (345)".
    PLRSetApplicationBundle(std::make_shared<platform::Bundle>(folder));

    auto sheet = showSettings();
    EXPECT_EQ(sheet->versionLabel()->text(), "N 1.2 (345)");
    EXPECT_EQ(sheet->navigationItem().title(), "PREFERENCES");
    auto done = sheet->navigationItem().rightBarButtonItems();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->title(), "DONE");
    EXPECT_EQ(done[0]->style(), Panelry::BarItemStyle::Done);
    ASSERT_TRUE(done[0]->tap());
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
}

TEST_F(PreferencesTest, TheTableReloadsOnTextSizeAndSizeChanges) {
    auto sheet = showSettings();
    // The count is taken after the sheet is up, since showing it may reload the table too. The
    // text size change and the size transition then add one reload each, hence before + 2.
    auto before = sheet->tableView()->counters().reloadData;
    Panelry::Application::shared().screen().setContentSizeCategory("UICTContentSizeCategoryXL");
    driver.pump();
    sheet->viewWillTransitionToSize({1024, 768});
    EXPECT_EQ(sheet->tableView()->counters().reloadData, before + 2);
}

} // namespace
