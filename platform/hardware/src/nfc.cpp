// The NFC framework over the description: card emulation whose suspended state follows late or never,
// the card manager's server registration info, the secure element's serial.
#include <hardware/radios.h>
#include <hardware/simulator.h>

namespace hardware::nfc {

using platform::Value;

namespace {

// Seconds until a described answer, none for "never".
std::optional<double> delay(const Value &nfc, const char *key) {
    // A missing key means an answer without delay, and so does a value that is neither a number
    // nor "never". Callers take the empty result as an order to schedule nothing, so their handler
    // isn't called.
    const Value *after = nfc.find(key);
    if (!after)
        return 0.0;
    if (after->textOr() == "never")
        return std::nullopt;
    return after->asDouble().value_or(0);
}

} // namespace

// Nothing is cached: each call reads the description again, and classExists adds an "nfc.load"
// entry to the call log through it.
bool loadFramework() {
    if (Simulator::shared().shouldFail("nfc.load"))
        return false;
    return section("nfc")["framework"].asBool().value_or(false);
}

// A name exists only if the framework loads, "missingClasses" doesn't list it and it is one of the
// three known classes.
bool classExists(std::string_view name) {
    if (!loadFramework())
        return false;
    Value nfc = section("nfc");
    if (const Value::Array *missing = nfc["missingClasses"].asArray()) {
        for (const Value &item : *missing)
            if (item.textOr() == name)
                return false;
    }
    return name == kHardwareManagerClass || name == kCardManagerClass || name == kCardEmulationClass;
}

// The object holds the only lasting reference. Destroying it before the delay ends drops the
// pending answer.
struct CardEmulation::State {
    platform::QueueRef queue;
    SuspendedHandler handler;
};

CardEmulation::CardEmulation(platform::QueueRef queue, SuspendedHandler handler)
    : state_(std::make_shared<State>(State{std::move(queue), std::move(handler)})) {
    Simulator::shared().opened("nfc.cardEmulation");
}

CardEmulation::~CardEmulation() { Simulator::shared().closed("nfc.cardEmulation"); }

void CardEmulation::startCardEmulation() {
    Simulator::shared().shouldFail("nfc.start");
    Value nfc = section("nfc");
    auto after = delay(nfc, "suspendedAfter");
    if (!after)
        return;
    // Read when emulation starts, not when the answer is due, so a change of the description in
    // between doesn't alter it.
    bool suspended = nfc["suspended"].asBool().value_or(false);
    std::weak_ptr<State> weak = state_;
    state_->queue->asyncAfter(platform::seconds(*after), [weak, suspended] {
        if (auto state = weak.lock())
            state->handler(suspended);
    });
}

void CardEmulation::stopCardEmulation() { Simulator::shared().shouldFail("nfc.stop"); }

CardManager::CardManager(platform::QueueRef queue) : queue_(std::move(queue)) {
    Simulator::shared().opened("nfc.cardManager");
}

CardManager::~CardManager() { Simulator::shared().closed("nfc.cardManager"); }

// The error and info are fixed at the time of the call. The block captures them and the completion
// by value and not the manager, so the answer comes even if the manager is destroyed first, unlike
// in CardEmulation. Without "registrationInfo" the info is empty, and the error is 0 unless one is
// described.
void CardManager::serverRegistrationInfo(int kind, InfoHandler completion) {
    (void)kind;
    Value nfc = section("nfc");
    auto after = delay(nfc, "registrationAfter");
    if (!after)
        return;
    int error = static_cast<int>(nfc["registrationError"].asInt64().value_or(0));
    std::optional<Value::Dictionary> info;
    if (const Value::Dictionary *d = nfc["registrationInfo"].asDictionary())
        info = *d;
    queue_->asyncAfter(platform::seconds(*after),
                       [completion = std::move(completion), error, info] { completion(error, info); });
}

// Only text counts as a serial; a number in its place gives nothing rather than being converted.
std::optional<std::string> secureElementSerialNumber() {
    Value nfc = section("nfc");
    const Value *serial = nfc.find("serial");
    if (!serial || !serial->asText())
        return std::nullopt;
    return *serial->asText();
}

} // namespace hardware::nfc
