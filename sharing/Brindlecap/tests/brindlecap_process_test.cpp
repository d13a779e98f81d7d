// Brindlecap as a program: started by xpclaunch for the first host that connects, on the test's
// clock; an unentitled host is only told to dismiss, and no share is touched for it. The host
// program `brindlecap-host` starts the launcher itself and drives the screen through its socket.
#include <Driftvault/testing.h>
#include <Modulor/view_service_main.h>
#include <foundation/plist.h>
#include <foundation/url.h>
#include <xpc/connection.h>
#include <xpc/interface.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <sharing_standins/child_program.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace {

constexpr const char *kService = "com.corvane.Brindlecap";
// The file, the share scenario and the permission read back all use this one path.
constexpr const char *kDocument =
    "/var/mobile/Library/Mobile Documents/com~corvane~Pages/Documents/Report.txt";

class BrindlecapProcessTest : public ::testing::Test {
protected:
    // Prepares the document, its scenario and the service entry before a test starts the launcher
    // or a host. The empty scenario holds no permission, so a later nullopt means that none was
    // stored.
    BrindlecapProcessTest() {
        env_.root().writeFile(kDocument, "text");
        Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary());
        launcher_.addService(
            "Brindlecap.plist",
            platform::Value::dictionary({{"name", "Brindlecap"},
                                         {"program", testing_support::Launcher::program("Brindlecap")},
                                         {"services", platform::Value::array({kService})}}));
    }
    // Entitlements are looked up by executable path. In the first test this test process is itself
    // the host, so its own resolved path is the key.
    void entitleThisHost(bool entitled) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        env_.root().writeFile(
            "/etc/xpc/entitlements.plist",
            *platform::plist::writeXML(platform::Value::dictionary(
                {{self, platform::Value::dictionary(
                            {{"com.corvane.private.driftvault.sharing-interface", entitled}})}})));
    }
    // A host connection that records the service's calls and hands over the document.
    std::shared_ptr<platform::xpc::InterfaceConnection> present() {
        auto host = platform::xpc::ExportedObject::make(ModulorViewServiceHostInterface());
        // The handler uses this fixture outside the test's own flow, so received_ is reached under
        // the mutex. It keeps the name of the call and leaves its arguments out.
        host->on("serviceCall:arguments:", [this](const platform::xpc::Invocation &call) {
            std::lock_guard lock(mutex_);
            received_.push_back(call.arguments().at(0).value.textOr());
        });
        auto connection =
            platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create(kService));
        connection->setExportedInterface(ModulorViewServiceHostInterface());
        connection->setExportedObject(host);
        connection->setRemoteObjectInterface(ModulorViewServiceInterface());
        // The interfaces and the exported object are set before resume, so the service's first
        // call already finds its receiver.
        connection->resume();
        connection->remoteObjectProxy()->call("hostCall:arguments:",
                                              {platform::Value("_setAppName:"), platform::Value("Pages")});
        // Sent after the app name, because the wrapper is the call that sets the service to work
        // on the document.
        connection->remoteObjectProxy()->call(
            "hostCall:arguments:",
            {platform::Value("_setURLWrapper:"),
             platform::Value::dictionary({{"url", platform::URL::fileURL(kDocument).absoluteString()}})});
        return connection;
    }
    // brindlecap-host in this root, the clock moved on whenever it waits; its lines but the screen's.
    sharing_standins::ProgramRun runHost(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), sharing_standins::builtProgram("brindlecap-host"));
        auto run = sharing_standins::runProgram(
            arguments, [] { platform::Clock::advance(std::chrono::milliseconds(50)); });
        // The screen's lines are removed so that the tests compare only the host calls and the
        // composed texts.
        std::erase_if(run.lines, [](const std::string &line) { return line.rfind("screen: ", 0) == 0; });
        return run;
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Must stay before launcher_, which is built from this environment's root and is destroyed
    // before it.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    testing_support::Launcher launcher_{env_.root()};
    std::mutex mutex_;
    std::vector<std::string> received_;
};

} // namespace

// The host is this process, so the launcher is started here and the calls are read from the
// connection, not from a program's output.
TEST_F(BrindlecapProcessTest, StartedForAHostAndRefusesItWithoutTheEntitlement) {
    entitleThisHost(false);
    ASSERT_TRUE(launcher_.start());
    auto refused = present();
    // The service starts in another process and answers later, so the test polls; the launcher's
    // log is printed if nothing comes.
    ASSERT_TRUE(testing_support::eventually([&] { return !received().empty(); })) << launcher_.log();
    // Comparing the whole list also rules out any other call received up to this point.
    EXPECT_EQ(received(), (std::vector<std::string>{"_dismissViewController"}));
    EXPECT_GT(launcher_.child("Brindlecap"), 0);
    // The refusal comes before the lookup is queued, so the scenario still has no permission.
    EXPECT_EQ(Driftvault::testkit::readShareScenario(kDocument)["permission"].asInt64(), std::nullopt)
        << "no share touched";
    // Ends the connection before the fixture's mutex and list, which its handler uses, are
    // destroyed.
    refused->invalidate();
}

// Follows a first sharing from start to end: the two host actions, the save told as
// _shareDidChange, the mail, then the dismissal. The mail body shows the template filled with the
// link and the document name.
TEST_F(BrindlecapProcessTest, AnEntitledHostSharesANewDocumentByMail) {
    auto run = runHost({"--document", "Report.txt", "--scenario", "new", "--share", "mail"});
    EXPECT_EQ(run.status, 0) << launcher_.log();
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{
                  "_performHeaderActionWithCompletion:", "_performAuxiliaryActionWithCompletion:",
                  "_shareDidChange", "mail subject: Shared with you: Report.txt",
                  "mail body: <p>Open <a href=\"https://www.vosmire.com/share/Report.txt\">Report.txt</a> to "
                  "edit it with me.</p>",
                  "mail format: HTML", "_dismissViewController"}));
    // The stored value matches the edit case of the next test, because a new share is made
    // read-write before it is saved.
    EXPECT_EQ(Driftvault::testkit::readShareScenario(kDocument)["permission"].asInt64(), 3);
}

// Runs one host program for each case and checks its exit status, the exact order of its calls and
// the permission left in the scenario. The edit case has no _shareDidChange, since an already
// public share is sent without a save.
TEST_F(BrindlecapProcessTest, HostRoadsByEntitlementAndShare) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> calls;
        // nullopt means the run must leave no permission behind, as when the host is refused or
        // the lookup fails.
        std::optional<int64_t> permission;
    } cases[] = {
        {{"--entitled", "no"}, {"_dismissViewController"}, std::nullopt},
        {{"--scenario", "view", "--share", "stop"},
         {"_performHeaderActionWithCompletion:", "_performAuxiliaryActionWithCompletion:",
          "_shareWasMadePrivate", "_dismissViewController"},
         1},
        {{"--scenario", "edit", "--share", "message"},
         {"_performHeaderActionWithCompletion:", "_performAuxiliaryActionWithCompletion:",
          "message body: Let's edit Report.txt together: https://www.vosmire.com/share/Report.txt",
          "message format: plain", "_dismissViewController"},
         3},
        // The lookup's error shows as an alert whose OK closes the screen.
        {{"--scenario", "lookup-fails", "--share", "mail"}, {"_dismissViewController"}, std::nullopt},
        // Created private; the failed save leaves it so, and the alert's OK closes the screen.
        {{"--scenario", "save-fails", "--share", "mail"},
         {"_performHeaderActionWithCompletion:", "_performAuxiliaryActionWithCompletion:", "_shareDidChange",
          "_dismissViewController"},
         1},
    };
    for (const auto &c : cases) {
        // The cases share one document, so the scenario is emptied first; otherwise a permission
        // stored by one case could be read in the next.
        Driftvault::testkit::setShareScenario(kDocument, platform::Value::dictionary());
        auto run = runHost(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments.back() << launcher_.log();
        EXPECT_EQ(run.lines, c.calls) << c.arguments.back();
        // Read from the stored scenario, not from the host's output, so it shows what was really
        // saved: stopping ends at 1, the value that a failed first save also leaves.
        EXPECT_EQ(Driftvault::testkit::readShareScenario(kDocument)["permission"].asInt64(), c.permission)
            << c.arguments.back();
    }
}
