// The view service's root with an in-process host: the host check, the share lookup per scenario,
// saves, stop sharing and dismissal, and the calls the host receives.
#include <Brindlecap/view_service_controller.h>

#include <Driftvault/testing.h>
#include <Glancer/thumbnail.h>
#include <Panelry/driver.h>
#include <foundation/file_presenter.h>
#include <foundation/plist.h>
#include <security/entitlements.h>
#include <security/testing.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace Brindlecap;

// The path is inside the environment's root. Its last component is the item name that the screen
// shows.
constexpr const char *kDocument =
    "/var/mobile/Library/Mobile Documents/com~corvane~Pages/Documents/Report.txt";
constexpr const char *kEntitlement = "com.corvane.private.driftvault.sharing-interface";

class ViewServiceTest : public ::testing::Test {
protected:
    // Starts each test with an existing document and an entitled host, so that a test has to set
    // up only what differs from a normal session.
    ViewServiceTest() {
        env_.root().writeFile(kDocument, "text");
        entitle(true);
    }
    // Files the value under the path of the test binary. The host in these tests is the test
    // process itself, so this decides whether that host is let in.
    void entitle(platform::Value value) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        env_.root().writeFile(
            "/etc/xpc/entitlements.plist",
            *platform::plist::writeXML(platform::Value::dictionary(
                {{self, platform::Value::dictionary({{kEntitlement, std::move(value)}})}})));
    }
    // Connects a host with this process's token (or the given one) and opens the document.
    std::shared_ptr<Panelry::RemoteHostHarness>
    present(std::optional<Panelry::AuditToken> token = std::nullopt) {
        // Each call replaces the service, so a test can serve several hosts in turn. The harness
        // of an earlier host keeps what that host received.
        service_ = _UIBrindlecapViewServiceViewController::make();
        auto host = Panelry::RemoteHostHarness::connect(
            service_, token.value_or(platform::security::auditTokenForProcess(::getpid())));
        service_->willAppearInRemoteViewController();
        host->call("_setAppName:", "Pages");
        // The document comes last, because its arrival starts the share lookup. The app name is in
        // place by then for any error text.
        host->call("_setURLWrapper:", platform::Value::dictionary(
                                          {{"url", platform::URL::fileURL(kDocument).absoluteString()}}));
        settle();
        return host;
    }
    // Work passes back and forth between the main loop and the worker queue. Each round runs what
    // is pending on the main loop and then waits for the workers it started; the final pump
    // delivers what the last workers handed back.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            driver_.pump();
            service_->workerQueue().waitUntilAllOperationsAreFinished();
        }
        driver_.pump();
    }
    // Keeps the names of the host calls in order and drops their arguments, so one comparison
    // shows which calls came, in what order and that there were no others.
    static std::vector<std::string> operations(const Panelry::RemoteHostHarness &host) {
        std::vector<std::string> list;
        for (const auto &call : host.received())
            list.push_back(call.operation);
        return list;
    }
    _UIShareOverviewController &screen() { return service_->viewController(); }

    testing_support::DeviceEnvironment env_;
    Panelry::Driver driver_;
    // Declared last and so released first, while the driver and the environment that it works with
    // still exist.
    std::shared_ptr<_UIBrindlecapViewServiceViewController> service_;
};

// Describes an error in the form in which a share scenario holds it, for a lookup, a creation or a
// save that is to fail.
platform::Value errorEntry(const char *domain, int64_t code) {
    return platform::Value::dictionary({{"domain", domain}, {"code", code}, {"description", "It failed."}});
}

} // namespace

TEST_F(ViewServiceTest, LookupsPerScenario) {
    // An empty permission means that no share may be left on the screen and an alert is expected
    // instead.
    struct Case {
        const char *name;
        platform::Value entry;
        std::optional<int64_t> permission;
        bool initial;
        ShareScreenState state;
    } cases[] = {
        {"no share: created at 3", platform::Value::dictionary(), 3, true, ShareScreenState::FirstSharing},
        {"creation fails", platform::Value::dictionary({{"createError", errorEntry("NMQErrorDomain", 4)}}),
         std::nullopt, true, ShareScreenState::Failed},
        {"private: reopened at 3", platform::Value::dictionary({{"permission", 1}}), 3, true,
         ShareScreenState::FirstSharing},
        {"read-only", platform::Value::dictionary({{"permission", 2}}), 2, false, ShareScreenState::Shared},
        {"read-write", platform::Value::dictionary({{"permission", 3}}), 3, false, ShareScreenState::Shared},
        {"other error", platform::Value::dictionary({{"lookupError", errorEntry("Other", 5)}}), std::nullopt,
         false, ShareScreenState::Failed},
    };
    for (const auto &c : cases) {
        Driftvault::testkit::setShareScenario(kDocument, c.entry);
        auto host = present();
        EXPECT_EQ(screen().state(), c.state) << c.name;
        EXPECT_EQ(service_->initialSharing(), c.initial) << c.name;
        if (c.permission) {
            ASSERT_TRUE(screen().share()) << c.name;
            EXPECT_EQ(screen().share()->publicPermission(), *c.permission) << c.name;
            EXPECT_EQ(screen().itemName(), "Report.txt") << c.name;
        } else {
            EXPECT_FALSE(screen().share()) << c.name;
            EXPECT_TRUE(screen().alert()) << c.name;
        }
        // Looking up a share, even when that fails, must not send the host anything.
        EXPECT_TRUE(operations(*host).empty()) << c.name;
        // Polled because access to the file may be given back a little after settle() has
        // returned.
        EXPECT_TRUE(testing_support::eventually([] {
            return platform::files::securityScopedAccessBalance() == 0;
        })) << c.name;
    }
    EXPECT_EQ(Driftvault::testkit::readShareScenario(kDocument)["permission"].asInt64(), std::nullopt)
        << "an unsaved first sharing writes nothing";
}

TEST_F(ViewServiceTest, HostsWithoutTheBooleanEntitlementAreRefusedAndTheNextIsServed) {
    // The document has a share, so a host that was let in would reach the shared state. Staying in
    // the preparing state shows that no lookup took place.
    Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary({{"permission", 2}}));
    // A false value and a string are both refused; only a boolean true is accepted.
    for (platform::Value value : {platform::Value(false), platform::Value("YES")}) {
        entitle(value);
        auto host = present();
        EXPECT_EQ(operations(*host), (std::vector<std::string>{"_dismissViewController"}))
            << value.description();
        EXPECT_FALSE(screen().share());
        EXPECT_EQ(screen().state(), ShareScreenState::Preparing);
    }
    // Absent: the host's entitlements name something else.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    env_.root().writeFile("/etc/xpc/entitlements.plist",
                          *platform::plist::writeXML(platform::Value::dictionary(
                              {{self, platform::Value::dictionary({{"com.corvane.other", true}})}})));
    EXPECT_EQ(operations(*present()), (std::vector<std::string>{"_dismissViewController"})) << "absent";
    // The entitlement is valid again, so this refusal is caused by the copy error alone.
    entitle(true);
    platform::security::testkit::failEntitlementCopies(
        platform::Error::make("SecurityErrorDomain", 5, "no entitlements"));
    EXPECT_EQ(operations(*present()), (std::vector<std::string>{"_dismissViewController"})) << "copy error";
    // Removes the injected error, which would otherwise also refuse the hosts that follow and hide
    // the effect of the zero token.
    platform::security::testkit::failEntitlementCopies(std::nullopt);
    auto zero = present(Panelry::AuditToken{});
    EXPECT_EQ(operations(*zero), (std::vector<std::string>{"_dismissViewController"}));
    EXPECT_TRUE(env_.log().contains(std::string("Host process is missing entitlement ") + kEntitlement));

    // The refusals leave nothing behind: a new service with an entitled host works normally.
    auto next = present();
    EXPECT_TRUE(operations(*next).empty());
    EXPECT_EQ(screen().state(), ShareScreenState::Shared);
}

TEST_F(ViewServiceTest, FirstInvitationSavesAndTellsTheHost) {
    Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary());
    auto host = present();
    // The two array elements are the subject and the template, in the order of the operation's
    // name. They are settled before the invitation, which fills them in.
    host->call("_setMailSubject:template:", platform::Value::array({"#ITEM_NAME#", "Open #SHARE_URL#"}));
    settle();
    screen().sendBrindlecap();
    settle();
    // The host is told once that the share changed, and getting the URL adds no call of its own.
    EXPECT_EQ(operations(*host), (std::vector<std::string>{"_shareDidChange"}));
    EXPECT_FALSE(service_->initialSharing());
    // The scenario began empty, so the 3 stored now was written by the invitation's save.
    EXPECT_EQ(Driftvault::testkit::readShareScenario(kDocument)["permission"].asInt64(), 3);
    ASSERT_TRUE(screen().presentedActivity());
    // The subject's placeholder is filled with the file name, and the mail body has the same URL
    // that the sheet offers as its item.
    EXPECT_EQ(screen().presentedActivity()->mailSubject(), "Report.txt");
    EXPECT_EQ(screen().presentedActivity()->mailBody(),
              "Open " + screen().presentedActivity()->activityItems().front());
}

TEST_F(ViewServiceTest, FailedSaveKeepsTheFirstSharingAndStillTellsTheHost) {
    // The scenario has no share, so one is created in memory, and only the save that follows
    // fails.
    Driftvault::testkit::setShareScenario(
        kDocument, platform::Value::dictionary({{"saveError", errorEntry("Other", 2)}}));
    auto host = present();
    screen().sendBrindlecap();
    settle();
    // The host hears of the change even though the save failed, so this call is no proof of
    // success. The service stays in first sharing, which the next check confirms.
    EXPECT_EQ(operations(*host), (std::vector<std::string>{"_shareDidChange"}));
    EXPECT_TRUE(service_->initialSharing());
    EXPECT_TRUE(screen().alert());
    EXPECT_FALSE(screen().presentedActivity());
}

TEST_F(ViewServiceTest, StopSharingTellsTheHostOnlyAfterASuccessfulSave) {
    Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary({{"permission", 2}}));
    auto host = present();
    screen().stopSharing();
    settle();
    // The host learns that the share is private before it is asked to dismiss the view.
    EXPECT_EQ(operations(*host),
              (std::vector<std::string>{"_shareWasMadePrivate", "_dismissViewController"}));
    // Stopping does not delete the share; it is saved with permission 1, the value that the lookup
    // treats as private.
    EXPECT_EQ(Driftvault::testkit::readShareScenario(kDocument)["permission"].asInt64(), 1);

    // The same step with a failing save: the host gets neither call, the screen is left with
    // permission 3, and the alert takes the place of the spinner.
    Driftvault::testkit::setShareScenario(
        kDocument, platform::Value::dictionary({{"permission", 3}, {"saveError", errorEntry("Other", 2)}}));
    auto failing = present();
    screen().stopSharing();
    settle();
    EXPECT_TRUE(operations(*failing).empty());
    EXPECT_EQ(screen().share()->publicPermission(), 3);
    EXPECT_FALSE(screen().spinnerShowing());
    ASSERT_TRUE(screen().alert());
}

TEST_F(ViewServiceTest, DismissalInFirstSharingCancelsHeldWorkWithAccessBalanced) {
    Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary());
    // Completions are held before the service exists, so the lookup started below stays open until
    // they are released.
    Driftvault::testkit::holdCompletions();
    // Connected by hand because present() settles and sets no thumbnail. This test needs the
    // lookup to be still under way when the screen is dismissed.
    service_ = _UIBrindlecapViewServiceViewController::make();
    auto host =
        Panelry::RemoteHostHarness::connect(service_, platform::security::auditTokenForProcess(::getpid()));
    host->call("_setThumbnail:", "image"); // the lookup holds the only access
    host->call("_setURLWrapper:",
               platform::Value::dictionary({{"url", platform::URL::fileURL(kDocument).absoluteString()}}));
    // One pump is enough to start the lookup, which takes its access to the file and then waits
    // for the held completion.
    driver_.pump();
    EXPECT_EQ(platform::files::securityScopedAccessBalance(), 1);
    // Dismissed first and released afterwards, so the completion arrives when the work has already
    // been cancelled and must not put a share on the screen.
    screen().dismissPressed();
    Driftvault::testkit::releaseCompletions();
    settle();
    EXPECT_EQ(operations(*host), (std::vector<std::string>{"_dismissViewController"}));
    EXPECT_FALSE(screen().share()) << "the cancelled lookup never completes";
    // The balance is read after the service is gone, so access that only its destruction gives
    // back is counted too.
    service_.reset();
    EXPECT_EQ(platform::files::securityScopedAccessBalance(), 0);
}

TEST_F(ViewServiceTest, WrappersOutsideTheRootOrNotFilesAreIgnored) {
    service_ = _UIBrindlecapViewServiceViewController::make();
    auto host =
        Panelry::RemoteHostHarness::connect(service_, platform::security::auditTokenForProcess(::getpid()));
    // A web address, a file path that climbs out of the root, and text that is no URL: none of
    // them may become the document.
    for (const char *url : {"https://example.com/Report.txt", "file:///var/../../etc/passwd", "not a url"}) {
        host->call("_setURLWrapper:", platform::Value::dictionary({{"url", url}}));
    }
    settle();
    EXPECT_FALSE(service_->itemURL());
    EXPECT_TRUE(env_.log().contains("Ignored a document wrapper without a file URL inside the root"));
}

TEST_F(ViewServiceTest, AHostThumbnailKeepsGlancerUnasked) {
    Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary({{"permission", 2}}));
    // The counter runs on through the whole process, so the tests compare it with its value at
    // their start and not with zero.
    const int before = Glancer::GLNThumbnail::lookupCount();
    service_ = _UIBrindlecapViewServiceViewController::make();
    auto host =
        Panelry::RemoteHostHarness::connect(service_, platform::security::auditTokenForProcess(::getpid()));
    // The image has to arrive before the document, since the document's arrival is what would
    // start a thumbnail lookup. present() sends no image, so the host is connected by hand.
    host->call("_setThumbnail:", platform::Value(Panelry::Image::blank({60, 80})->pngData()));
    host->call("_setURLWrapper:",
               platform::Value::dictionary({{"url", platform::URL::fileURL(kDocument).absoluteString()}}));
    settle();
    EXPECT_EQ(Glancer::GLNThumbnail::lookupCount(), before);
    ASSERT_TRUE(screen().thumbnail()) << "the screen shows the host's image";
    // The width of 60 is that of the blank image sent above, so the screen shows that image.
    EXPECT_EQ(screen().thumbnail()->size().width, 60);

    // The counterpart: without an image from the host, the service makes exactly one lookup for
    // the same document.
    auto unset = present();
    EXPECT_TRUE(
        testing_support::eventually([&] { return Glancer::GLNThumbnail::lookupCount() == before + 1; }));
    EXPECT_TRUE(
        testing_support::eventually([] { return platform::files::securityScopedAccessBalance() == 0; }));
}

TEST_F(ViewServiceTest, ChangesAndMovesByOthersReloadTheThumbnailItsOwnReadsDoNot) {
    Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary({{"permission", 2}}));
    const int before = Glancer::GLNThumbnail::lookupCount();
    auto host = present();
    // Waits for the first lookup to be counted, so that the changes below are measured from a
    // known state.
    ASSERT_TRUE(
        testing_support::eventually([&] { return Glancer::GLNThumbnail::lookupCount() == before + 1; }));
    // Gives a reload that the service's own read might have triggered the time to show up before
    // the count is checked again.
    settle();
    EXPECT_EQ(Glancer::GLNThumbnail::lookupCount(), before + 1)
        << "its own coordinated read tells it nothing";

    // A second coordinator plays another party that works on the document. Its writing block is
    // empty, so the reload is due to the coordination itself and not to new contents.
    platform::files::PresentingFileCoordinator other;
    const auto url = platform::URL::fileURL(kDocument);
    ASSERT_TRUE(other.coordinateWriting(
        url, [](const platform::URL &) {}, nullptr));
    EXPECT_TRUE(
        testing_support::eventually([&] { return Glancer::GLNThumbnail::lookupCount() == before + 2; }));

    const auto moved = platform::URL::fileURL(
        "/var/mobile/Library/Mobile Documents/com~corvane~Pages/Documents/Renamed.txt");
    // The test renames no file itself and only announces the move. The service must take over the
    // new URL and look up the thumbnail once more.
    other.itemAtURLDidMoveToURL(url, moved);
    // Both conditions are polled together, since the new URL and the third lookup need not arrive
    // at the same moment.
    EXPECT_TRUE(testing_support::eventually(
        [&] { return service_->itemURL() == moved && Glancer::GLNThumbnail::lookupCount() == before + 3; }));
    EXPECT_TRUE(
        testing_support::eventually([] { return platform::files::securityScopedAccessBalance() == 0; }));
}
