// View services: a controller per host connection, host calls on the main queue, the peer's audit
// token attached, calls to the host answered through their completion.
#include <Modulor/view_service_main.h>

#include <xpc/connection.h>
#include <xpc/peer.h>

#include <dispatch/queue.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Runs a view service and its hosts in one process and records what the service sees. The fixture
// points a global at its own record, because the registry makes the probe controllers and the test
// cannot hand them anything. Each host sends one call; the probe notes it with the host's token,
// then answers with a plain call and one with a completion. The test waits for the completions
// before it reads the record.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> hostCalls;
    std::vector<Panelry::AuditToken> tokens;
    int appeared = 0;
    // Atomic because the wait in the test reads it without taking the mutex.
    std::atomic<int> completions{0};
};
Seen *gSeen = nullptr;

class ProbeService : public Panelry::RemoteViewService {
public:
    static std::shared_ptr<ProbeService> make() { return std::make_shared<ProbeService>(); }
    void willAppearInRemoteViewController() override { ++gSeen->appeared; }
    void handleHostCall(const std::string &operation, const platform::Value &arguments) override {
        EXPECT_TRUE(platform::Queue::isMainThread());
        {
            std::lock_guard lock(gSeen->mutex);
            gSeen->hostCalls.push_back(operation + " " + arguments.textOr());
            gSeen->tokens.push_back(hostAuditToken());
        }
        // One call of each kind, so both host operations are used for every host call received.
        remoteViewControllerProxy()->send("_shareDidChange", platform::Value());
        remoteViewControllerProxy()->send("_performHeaderActionWithCompletion:", platform::Value(),
                                          [] { ++gSeen->completions; });
    }
};
MODULOR_VIEW_SERVICE_CLASS(ProbeService);

class ViewServiceMainTest : public ::testing::Test {
protected:
    // The global is set before the test body and cleared when the fixture ends, so a probe may run
    // only while a fixture is alive.
    ViewServiceMainTest() { gSeen = &seen_; }
    ~ViewServiceMainTest() override { gSeen = nullptr; }
    testing_support::DeviceEnvironment env_;
    Seen seen_;
};

} // namespace

TEST_F(ViewServiceMainTest, EachHostGetsAControllerWithItsTokenAndCallsGoBothWays) {
    auto listener = ModulorServeViewService("com.corvane.test.viewservice", "ProbeService");
    ASSERT_TRUE(listener.ok());
    std::mutex mutex;
    std::vector<std::string> received;
    auto host = platform::xpc::ExportedObject::make(ModulorViewServiceHostInterface());
    // Both hosts share this exported object, so `received` is guarded against calls from the two
    // connections.
    host->on("serviceCall:arguments:", [&](const platform::xpc::Invocation &call) {
        std::lock_guard lock(mutex);
        received.push_back(call.arguments().at(0).value.textOr());
    });
    host->on("serviceCall:arguments:completion:", [&](const platform::xpc::Invocation &call) {
        {
            std::lock_guard lock(mutex);
            received.push_back(call.arguments().at(0).value.textOr());
        }
        // This reply is what runs the probe's completion; without it the wait below would time
        // out. It is sent after the lock is released.
        call.reply({});
    });
    // Holds the connections open until the checks are done.
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> hosts;
    for (const char *text : {"first", "second"}) {
        auto connection = platform::xpc::InterfaceConnection::make(
            platform::xpc::Connection::create("com.corvane.test.viewservice"));
        // The interfaces mirror the service's side: the host exports the host interface and calls
        // the view service one.
        connection->setExportedInterface(ModulorViewServiceHostInterface());
        connection->setExportedObject(host);
        connection->setRemoteObjectInterface(ModulorViewServiceInterface());
        connection->resume();
        connection->remoteObjectProxy()->call("hostCall:arguments:",
                                              {platform::Value("_setAppName:"), platform::Value(text)});
        hosts.push_back(connection);
    }
    // Two hosts with one completion each make 2.
    ASSERT_TRUE(platform::Queue::runUntil([&] { return seen_.completions == 2; }, platform::seconds(30)));
    {
        std::lock_guard lock(seen_.mutex);
        // Calls on separate connections may arrive in either order, so the list is sorted before
        // it is compared.
        std::sort(seen_.hostCalls.begin(), seen_.hostCalls.end());
        EXPECT_EQ(seen_.hostCalls, (std::vector<std::string>{"_setAppName: first", "_setAppName: second"}));
        EXPECT_EQ(seen_.appeared, 2);
        auto self = platform::xpc::PeerIdentity::current();
        ASSERT_TRUE(self.ok());
        // The hosts live in this process, so each token must equal the test's own.
        for (const auto &token : seen_.tokens)
            EXPECT_EQ(token, self->auditToken.bytes);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(received.begin(), received.end(), "_shareDidChange"), 2);
    for (auto &c : hosts)
        c->invalidate();
    (*listener)->cancel();
}

TEST_F(ViewServiceMainTest, AClassNobodyRegisteredMakesNoController) {
    EXPECT_EQ(ModulorMakeViewService("Nobody"), nullptr);
    EXPECT_NE(ModulorMakeViewService("ProbeService"), nullptr);
}
