// The bytes are a script of operations on a phone's connection and the wrist's raw service over an
// engine pair (made for each input, on a virtual clock): each byte picks an operation, the bytes after it
// its arguments. A reply callback that runs twice aborts at once; once the script ends the link is
// made again, results are released and the clock moves past every time-out, and a callback that
// never ran aborts too.
#include <FLConnection/device_connection.h>
#include <FLConnection/message_queue.h>

#include <FLMessages/names.h>
#include <Tellis/testing.h>
#include <foundation/clock.h>
#include <testing/device_environment.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

using Side = tellis::testing::Pair::Side;
using platform::Value;

// Reads the script without running past its end: a missing byte reads as 0, so an operation cut
// short still runs with zero arguments.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    platform::Data take(size_t count) {
        // Cuts the count to what is left: with 5 bytes, 3 of them read, a request for 10 yields 2.
        // The inner min keeps the unsigned subtraction from wrapping.
        count = std::min(count, size_ - std::min(at_, size_));
        platform::Data out(data_ + at_, data_ + at_ + count);
        at_ += count;
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// What the wrist's raw service hears: the identifiers of the phone's payloads to answer.
class WristEar : public tellis::TellisServiceDelegate {
public:
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const platform::Data &,
                      const std::string &, const tellis::TellisMessageContext &context) override {
        std::lock_guard lock(mutex);
        heard.push_back(context.outgoingResponseIdentifier);
    }
    // Wraps the index over what was heard: index 7 with 3 identifiers picks entry 1. Before
    // anything is heard it gives a made-up identifier, so replies to no known message are tried as
    // well.
    std::string pick(uint8_t index) {
        std::lock_guard lock(mutex);
        return heard.empty() ? std::string("NO-SUCH-GUID") : heard[index % heard.size()];
    }
    std::mutex mutex;
    // Entries are not removed, so the script can answer the same message twice or long after its
    // time-out.
    std::deque<std::string> heard;
};

// One input's devices: a fresh root, clock and engine pair, ended with the input.
struct World {
    // Members are destroyed in reverse order, so the environment, declared first, outlasts the
    // pair and the wrist's service.
    testing_support::DeviceEnvironment env;
    tellis::testing::Pair pair;
    std::shared_ptr<WristEar> ear = std::make_shared<WristEar>();
    std::shared_ptr<tellis::TellisService> wrist = pair.service(Side::Wrist, fl::kFLMapsProxyService);
    World() { wrist->addDelegate(ear, platform::Queue::serial("fuzz.wrist")); }
    ~World() { wrist.reset(); }
};

void settle() { testing_support::DeviceEnvironment::runUntilIdle(); }

// Keeps one run counter for each send. The callbacks hold a pointer to this object, so it must
// outlive the phone's connection; the fuzz function declares it earlier for that reason.
struct Callbacks {
    std::mutex mutex;
    std::vector<int> runs;
    fl::ReplyCallback make() {
        std::lock_guard lock(mutex);
        const size_t index = runs.size();
        runs.push_back(0);
        // Captures the index and not a reference to the counter, because a later push_back may
        // move the vector's storage.
        return [this, index](fl::ReplyPtr, std::optional<platform::Error>) {
            std::lock_guard held(mutex);
            if (++runs[index] > 1)
                std::abort();
        };
    }
};

// phoneSends picks with a literal % 4, which must follow the length of this table.
constexpr int32_t kTypes[] = {fl::PING, fl::OPEN_URL, fl::UPDATED_LOCATION, fl::FETCHED_TILE};

void phoneSends(fl::FLDeviceConnection &phone, Bytes &in, Callbacks &callbacks) {
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(kTypes[in.next() % 4]);
    const uint8_t bits = in.next();
    fl::SendOptions options;
    if (bits & 1)
        options[fl::FLSendMessageOptionUrgent] = true;
    // The high four bits give a time-out of 1 to 16 seconds: 0x52 has this bit set and 5 above, so
    // 6 seconds.
    if (bits & 2)
        options[fl::FLSendMessageOptionReplyTimeout] = 1.0 + (bits >> 4);
    if (bits & 4)
        options[fl::FLSendMessageOptionFireAndForget] = false;
    if (bits & 8)
        options[fl::FLSendMessageOptionSendImmediately] = true;
    // With no option bits set, no options are passed at all instead of an empty set, so both forms
    // of the call are tried.
    phone.sendMessage(message, options.empty() ? std::nullopt : std::optional<fl::SendOptions>(options),
                      callbacks.make());
}

// Data from the wrist: the fuzzer's own bytes, or a well-formed reply, with a context of its choosing.
void wristSends(World &w, Bytes &in, bool wellFormed) {
    const uint8_t bits = in.next();
    platform::Data data;
    if (wellFormed) {
        fl::FLReply reply;
        // Two sender identifiers let the script make replies appear to come from different wrists.
        reply.setSenderUUID(std::string(bits & 8 ? "WRIST-A" : "WRIST-B"));
        fl::FLArgument marker;
        marker.setTag(fl::DATA);
        reply.addArgument(marker);
        data = reply.data();
    } else {
        // One byte gives the length, up to 255, and the data follows; take shortens it when the
        // script ends early.
        data = in.take(in.next());
    }
    Value options = Value::dictionary();
    // Without this bit the data names no message it answers, so even a well-formed reply arrives
    // unasked.
    if (bits & 1)
        options.set(tellis::TellisSendMessageOptionPeerResponseIdentifierKey, w.ear->pick(in.next()));
    if (bits & 2)
        options.set(tellis::TellisSendMessageOptionExpectsPeerResponseKey, true);
    std::string identifier;
    platform::Error error;
    (void)w.wrist->sendData(data, {tellis::TellisDefaultPairedDevice}, 200, options, &identifier, &error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World w;
    Bytes in(data, size);
    Callbacks callbacks;
    w.pair.use(Side::Phone);
    auto phone = fl::FLDeviceConnection::create();
    // The small limits let a few UPDATED_LOCATION sends fill the queue; a message that finds no
    // room must still have its callback run once.
    auto limited = std::make_shared<fl::FLMessageQueue>();
    limited->setMaximumInFlightMessagesCount(1);
    limited->setMaximumPendingMessagesCount(2);
    phone->setMessageQueue(limited, fl::UPDATED_LOCATION);
    // The phone keeps this observer, so a strong pointer in it would keep the connection alive
    // after phone.reset().
    std::weak_ptr<fl::FLDeviceConnection> weak = phone;
    phone->addMessageObserverForType(fl::PING, [weak](fl::MessagePtr request) {
        if (auto self = weak.lock())
            self->sendReply(std::make_shared<fl::FLReply>(), request, std::nullopt);
    });
    bool linked = true, held = false;
    // The cap of 64 operations bounds the time a long input can take.
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        switch (in.next() % 8) {
        case 0:
            phoneSends(*phone, in, callbacks);
            break;
        case 1:
            wristSends(w, in, false);
            break;
        case 2:
            wristSends(w, in, true);
            break;
        case 3: {
            const uint8_t which = in.next() % 3;
            if (which == 0)
                w.pair.refuseSends(Side::Phone, 1);
            else if (which == 1)
                w.pair.failAfterAcceptance(Side::Phone, 1);
            else
                w.pair.acceptWithoutIdentifier(Side::Phone, 1);
            break;
        }
        case 4:
            held = !held;
            w.pair.holdResults(Side::Phone, held);
            break;
        case 5:
            if (linked)
                w.pair.unlink();
            else
                w.pair.relink();
            linked = !linked;
            break;
        case 6:
            // Moves 0 to 25.5 seconds in tenths, so a byte of 35 is 3.5 seconds; one step can pass
            // even the longest time-out chosen in phoneSends.
            platform::Clock::advance(platform::seconds(in.next() / 10.0));
            break;
        default:
            settle();
            break;
        }
    }
    // Clears faults that were set but not used up, then releases results and links again, so that
    // sends still waiting can finish normally before the count.
    w.pair.refuseSends(Side::Phone, 0);
    w.pair.failAfterAcceptance(Side::Phone, 0);
    w.pair.acceptWithoutIdentifier(Side::Phone, 0);
    w.pair.holdResults(Side::Phone, false);
    if (!linked)
        w.pair.relink();
    settle();
    // The work is settled first so that time-outs are in place before the clock moves. The 20
    // seconds on top of the default also exceed the 16 that a script can ask for.
    platform::Clock::advance(platform::seconds(fl::kFLDefaultReplyTimeout + 20));
    settle();
    {
        std::lock_guard lock(callbacks.mutex);
        // A second run has already aborted in the callback, so a count other than 1 here means a
        // callback that was lost.
        for (int runs : callbacks.runs)
            if (runs != 1)
                std::abort();
    }
    // Releases the connection while the world and the callbacks still exist, then runs whatever it
    // left queued.
    phone.reset();
    settle();
    return 0;
}
