// The service: who is served, the restriction, the Bluetooth and Wi-Fi operations and their
// notifications, and the answers about stored cars.
#include "fixture.h"

#include <motraviad/service_listener.h>

#include <xpc/in_process.h>
#include <xpc/peer.h>

#include <atomic>
#include <unistd.h>

namespace motraviad_test {
namespace {

using Motravia::MVKMotraviaServiceClient;
using Motravia::MVKReply;

// Tests the service in two ways: through a client and a listener in this process, which exercises
// the entitlement check and the coding of replies, and by calling the agent directly for the rules
// about cars. serveAs must come before call, since it sets the identity the listener sees and
// starts it. Cars are put in place with the fixture's stored or by attaching accessories, and the
// fake radios show what the agent did with them.
class ServiceTest : public MotraviadTest {
protected:
    void TearDown() override {
        // A token of -1 means nothing was registered. The registration goes first because its
        // handler writes to this object; the listener goes next, before the base class lets the
        // agent go.
        if (inCarToken_ >= 0)
            platform::xpc::notify::cancel(inCarToken_);
        listener_.reset();
        MotraviadTest::TearDown();
    }
    void serveAs(Value entitlements) {
        auto identity = platform::xpc::PeerIdentity::current();
        ASSERT_TRUE(identity.ok());
        // The test process is also gantreyd's client, so the replaced identity must keep the right
        // to control it, whatever entitlements the test asks for.
        entitlements.set(gantreyd::kControlEntitlement, true);
        identity->entitlements = entitlements;
        platform::xpc::InProcess::setPeerIdentity(*identity);
        // agent() returns a reference, while the listener takes the shared pointer. When there is
        // no agent yet, the comma expression makes one and then passes the pointer.
        auto listener = MVKServiceListener::start(agent_ ? agent_ : (agent(), agent_));
        ASSERT_TRUE(listener.ok());
        listener_ = std::move(*listener);
    }
    // Runs a client call on its own thread while this one serves the main queue.
    std::optional<MVKReply>
    call(const std::function<std::optional<MVKReply>(MVKMotraviaServiceClient &)> &work) {
        std::optional<MVKReply> reply;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            MVKMotraviaServiceClient client;
            // The reply is stored before `done` is set, and the thread is joined before the reply
            // is read, so the two threads do not touch it at the same time.
            reply = work(client);
            done = true;
        });
        pumpUntil([&] { return done.load(); });
        caller.join();
        return reply;
    }
    void countInCarPosts() {
        // Posts are counted on a queue of their own, not on the main queue, which is why the
        // counter is atomic and the tests wait for its value.
        platform::xpc::notify::registerDispatch(Motravia::kMVKInCarNotification, &inCarToken_,
                                                platform::Queue::serial("in-car"),
                                                [this](int) { ++inCarPosts_; });
    }
    // 0 stands for no error, so success and failure can share one expected column in the tables
    // below.
    static int64_t code(const MVKOperationReply &reply) { return reply.error ? reply.error->code() : 0; }

    std::unique_ptr<MVKServiceListener> listener_;
    int inCarToken_ = -1;
    std::atomic<int> inCarPosts_{0};
};

TEST_F(ServiceTest, OnlyClientsHoldingTheEntitlementAsTrueAreServed) {
    // A missing entitlement, false and the string "yes" are each refused: the value has to be the
    // boolean true.
    for (Value entitlements :
         {Value::dictionary(), Value::dictionary({{Motravia::kMVKMotraviaEntitlement, false}}),
          Value::dictionary({{Motravia::kMVKMotraviaEntitlement, "yes"}})}) {
        // Cleared on each round, so that a refusal logged for the previous entitlements cannot
        // satisfy the check for these.
        env_.log().clear();
        listener_.reset();
        serveAs(entitlements);
        EXPECT_FALSE(call([](MVKMotraviaServiceClient &c) { return c.fetchAllVehicles(); }))
            << entitlements.description();
        EXPECT_TRUE(env_.log().contains("Process " + std::to_string(::getpid()) +
                                        " does not have the com.corvane.private.motravia entitlement"));
    }
}

TEST_F(ServiceTest, ARestrictedPhoneStillSavesButAnswersInCarWithCodeOne) {
    serveAs(Value::dictionary({{Motravia::kMVKMotraviaEntitlement, true}}));
    // Set after the listener has started, so the restriction must take effect on a running
    // service.
    ASSERT_TRUE(Motravia::MVKMotrelPreferences::setMotrelAllowed(false).ok());
    auto inCar = call([](MVKMotraviaServiceClient &c) { return c.isBluetoothInCar(); });
    ASSERT_TRUE(inCar);
    EXPECT_FALSE(inCar->flag(0));
    EXPECT_FALSE(inCar->text(1));
    ASSERT_TRUE(inCar->error);
    EXPECT_EQ(inCar->error->domain(), "com.corvane.motravia");
    EXPECT_EQ(inCar->error->code(), 1);

    MVKVehicle car = MVKVehicle::vehicleForVehicleAccessory(accessory(1, "Car"));
    auto saved = call([&](MVKMotraviaServiceClient &c) { return c.saveVehicle(car); });
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->error);
    ASSERT_TRUE(MVKVehicle::fromCoded(saved->values.at(0)));
    auto all = call([](MVKMotraviaServiceClient &c) { return c.fetchAllVehicles(); });
    ASSERT_TRUE(all);
    auto vehicles = MVKMotraviaServiceClient::vehicles(*all);
    ASSERT_EQ(vehicles.size(), 1u);
    // The identifier made on the client's side survives saving and fetching, so the service keeps
    // it rather than giving the car a new one.
    EXPECT_EQ(vehicles[0].identifier, car.identifier);
    auto paired =
        call([&](MVKMotraviaServiceClient &c) { return c.isPairedWithCertificateSerial(serial(1)); });
    // The car is stored, yet this question is answered with the restriction's code 1. Saving and
    // fetching went through above, so the restriction touches the answers and not the store.
    ASSERT_TRUE(paired && paired->error);
    EXPECT_EQ(paired->error->code(), 1);
}

TEST_F(ServiceTest, ConnectAndDisconnectPostTheInCarNotificationForActionableCars) {
    countInCarPosts();
    MVKVehicle approved = stored(1, Motravia::kMVKPairingStatusApproved, "WIFI-A");
    MVKVehicle declined = stored(2, Motravia::kMVKPairingStatusDeclined, "WIFI-D");
    auto refused = agent().handleDidConnectBluetoothAddress(*declined.bluetoothAddress);
    // A declined car gives false and a null UUID but no error: it is an ordinary answer, and no
    // notification is logged for it.
    EXPECT_EQ(refused.values[0], Value(false));
    EXPECT_TRUE(refused.values[1].isNull());
    EXPECT_FALSE(refused.error);
    EXPECT_FALSE(env_.log().contains("Sending Quorvel in-car wifi notification"));

    auto connected = agent().handleDidConnectBluetoothAddress(*approved.bluetoothAddress);
    EXPECT_EQ(connected.values[0], Value(true));
    EXPECT_EQ(connected.values[1], Value("WIFI-A"));
    EXPECT_TRUE(agent().handleDidDisconnectBluetoothAddress(*approved.bluetoothAddress));
    EXPECT_FALSE(agent().handleDidDisconnectBluetoothAddress("unknown"));
    EXPECT_TRUE(env_.log().contains("Sending Quorvel in-car wifi notification"));
    EXPECT_TRUE(env_.log().contains("Sending Quorvel out-of-car wifi notification"));
    // One post for the connection and one for the disconnection make 2; the declined car and the
    // unknown address are not expected to add any.
    EXPECT_TRUE(pumpUntil([&] { return inCarPosts_ == 2; }));

    // In car: the first actionable car among the connected ones.
    EXPECT_EQ(agent().isBluetoothInCar().values[0], Value(false));
    bluetooth_->connected = {*declined.bluetoothAddress, *approved.bluetoothAddress};
    auto inCar = agent().isBluetoothInCar();
    EXPECT_EQ(inCar.values[0], Value(true));
    EXPECT_EQ(inCar.values[1], Value("WIFI-A"));
}

TEST_F(ServiceTest, CredentialsMakeOrFindTheCarAndSaveItsNetwork) {
    countInCarPosts();
    EXPECT_EQ(code(agent().saveWiFiCredentials(7, Value::dictionary())), 3);
    EXPECT_TRUE(env_.log().contains("Failed to find a connected accessory with connection ID: 7"));

    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(1, "New car")).ok());
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(2)).ok());
    // The accessories were attached outside the agent, so its manager is refreshed before cars are
    // looked up by connection number.
    agent().accessoryManager().refresh();
    const Value credentials =
        Value::dictionary({{"SSID_STR", "CarNet"}, {"password", "s3cret-pass"}, {"securityType", 2}});
    auto made = agent().saveWiFiCredentials(accessory(1).connectionIdentifier, credentials);
    ASSERT_FALSE(made.error) << made.error->description();
    EXPECT_EQ(made.values[0], Value(true));
    // The caller gave no UUID. The one returned must parse, be the key of the saved network and be
    // stored on the car.
    const std::string uuid = made.values[1].textOr();
    EXPECT_TRUE(platform::UUID::fromString(uuid));
    ASSERT_EQ(wifi_->networks.count(uuid), 1u);
    auto cars = agent().fetchAllVehicles();
    // Two accessories are attached, but only the one that was given credentials has become a
    // stored car.
    ASSERT_TRUE(cars && cars->size() == 1);
    EXPECT_EQ(cars->front().motrelWiFiUUID, uuid);
    EXPECT_EQ(cars->front().vehicleName, "New car");
    EXPECT_TRUE(pumpUntil([&] { return inCarPosts_ == 1; }));
    // The same car again keeps its network's UUID.
    EXPECT_EQ(agent().saveWiFiCredentials(accessory(1).connectionIdentifier, credentials).values[1],
              Value(uuid));
    EXPECT_FALSE(env_.log().contains("s3cret-pass"));

    struct Case {
        Value security;
        int64_t code;
    } cases[] = {{Value(7), 2}, {Value(-1), 2}, {Value("2"), 2}, {Value(0), 0}, {Value(1), 0}};
    // The order of the cases matters. The three refused types come first, while only the first car
    // is stored, so the count must stay at 1; types 0 and 1 then succeed for accessory 2 and add
    // it. 7 and -1 are refused as numbers and "2" for being a string.
    for (const auto &c : cases) {
        Value odd = credentials;
        odd.set("securityType", c.security);
        EXPECT_EQ(code(agent().saveWiFiCredentials(accessory(2).connectionIdentifier, odd)), c.code)
            << c.security.description();
        if (c.code) {
            EXPECT_EQ(agent().fetchAllVehicles()->size(), 1u)
                << "nothing saved for " << c.security.description();
        }
    }
    wifi_->failSaves = true;
    MVKVehicle declined = stored(3, Motravia::kMVKPairingStatusDeclined);
    ASSERT_TRUE(Motravia::MVKVehicleAccessoryManager::attach(accessory(3)).ok());
    agent().accessoryManager().refresh();
    // Saving is set to fail, which would give code 2. The declined car gets 3 instead, so it is
    // turned away for its status and not for the failed save.
    EXPECT_EQ(code(agent().saveWiFiCredentials(accessory(3).connectionIdentifier, credentials)), 3);
    EXPECT_TRUE(
        env_.log().contains("Ignoring WiFi credentials for vehicle " + declined.identifier.uuidString()));
    // The same call succeeded earlier for this car; the failing save is what changes the answer to
    // 2.
    EXPECT_EQ(code(agent().saveWiFiCredentials(accessory(1).connectionIdentifier, credentials)), 2);
    EXPECT_TRUE(env_.log().contains("Failed to save WiFi credentials for vehicle "));
}

TEST_F(ServiceTest, AnswersAboutStoredCars) {
    MVKVehicle approved = stored(1, Motravia::kMVKPairingStatusApproved, "WIFI-A");
    stored(2, Motravia::kMVKPairingStatusDeclined, "WIFI-D");
    stored(3, Motravia::kMVKPairingStatusUnknown, "WIFI-U");
    struct Case {
        std::optional<std::string> uuid;
        // Only the declined car's network is blocked. A car of unknown status, a UUID no car has
        // and no UUID at all are allowed.
        bool allows;
    } allows[] = {
        {"WIFI-A", true}, {"WIFI-D", false}, {"WIFI-U", true}, {"WIFI-NONE", true}, {std::nullopt, true}};
    for (const auto &c : allows)
        EXPECT_EQ(agent().allowsConnectionsForWiFiUUID(c.uuid).values[0], Value(c.allows))
            << c.uuid.value_or("none");
    struct Paired {
        std::optional<platform::Data> serial;
        // This question is stricter than the one above: car 3, of unknown status, may connect but
        // does not count as paired. Only the approved car does.
        bool paired;
    } paired[] = {
        {serial(1), true}, {serial(2), false}, {serial(3), false}, {serial(9), false}, {std::nullopt, false}};
    for (const auto &c : paired)
        EXPECT_EQ(agent().isPairedWithCertificateSerial(c.serial).values[0], Value(c.paired));

    // Removing: the records, the network and the Bluetooth pairing all go; without a pairing the
    // answer is false.
    wifi_->networks["WIFI-A"] = Value::dictionary();
    // The fake has no Bluetooth pairing for this car, so the answer is false, but the car is
    // removed all the same: the count goes from 3 to 2.
    EXPECT_FALSE(agent().removeVehicle(approved));
    EXPECT_EQ(agent().fetchAllVehicles()->size(), 2u);
    // The car and its network are put back so that the same removal can be tried with a pairing in
    // place.
    MVKVehicle again = stored(1, Motravia::kMVKPairingStatusApproved, "WIFI-A");
    wifi_->networks["WIFI-A"] = Value::dictionary();
    bluetooth_->paired = {*again.bluetoothAddress};
    EXPECT_TRUE(agent().removeVehicle(again));
    EXPECT_EQ(bluetooth_->unpaired, std::vector<std::string>{*again.bluetoothAddress});
    EXPECT_TRUE(wifi_->networks.empty());

    // Saving a declined car forgets its network.
    MVKVehicle declined = MVKVehicle::vehicleForVehicleAccessory(accessory(4));
    declined.pairingStatus = Motravia::kMVKPairingStatusDeclined;
    declined.motrelWiFiUUID = "WIFI-4";
    wifi_->networks["WIFI-4"] = Value::dictionary();
    EXPECT_TRUE(agent().saveVehicle(declined));
    EXPECT_FALSE(wifi_->networks.count("WIFI-4"));
    // The first save already removed the network, so this one finds none and logs the failure, yet
    // the save itself still succeeds.
    EXPECT_TRUE(agent().saveVehicle(declined));
    EXPECT_TRUE(env_.log().contains("Failed to remove WiFi credentials for vehicle " +
                                    declined.identifier.uuidString()));
}

} // namespace
} // namespace motraviad_test
