// Messaging between two devices through both daemons (two device roots, each with its launcher and
// tellisd, the bench a program on each), against three plain Unix-socket relays in this process that
// move the same frames (a file's 1 MiB chunks; a small message out and back), in the same run: a
// 256 MiB file from the phone's program to the wrist's, and small round trips (a message that expects
// a reply, and the reply).
#include <TellisDaemon/frame.h>

#include <Tellis/service.h>

#include <dispatch/semaphore.h>
#include <foundation/clock.h>

#include <testing/paired_devices.h>

#include "../bench_timing.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace tellis;
using Device = testing_support::PairedDevices::Device;

namespace {

// 256u << 20 is 268,435,456 bytes. Main's rate calculation divides by 1 << 20 to get back to 256
// MiB, the figure the printed text also carries.
constexpr size_t kFileBytes = 256u << 20;
constexpr int kFileRuns = 3;
constexpr int kRoundTrips = 300;
constexpr int kRoundTripRuns = 3;
constexpr const char *kService = "com.corvane.private.tinsmel.velomardiagnostics";

// The wrist's program: it echoes messages, so that the phone can time a round trip, and counts
// arrived files on a semaphore that main waits on.
class Wrist : public TellisServiceDelegate {
public:
    // The same message goes back as the reply. Passing the context's outgoingResponseIdentifier as
    // the peer response option is what ties it to the message being answered.
    void incomingMessage(TellisService &service, const TellisAccount &, const Value &message,
                         const std::string &, const TellisMessageContext &context) override {
        std::string id;
        Error error;
        service.sendMessage(message, {TellisDefaultPairedDevice}, TellisPriorityUrgent,
                            Value::dictionary({{TellisSendMessageOptionPeerResponseIdentifierKey,
                                                context.outgoingResponseIdentifier}}),
                            &id, &error);
    }
    // Ends the timed part of a file run: main blocks on this semaphore after handing the file to
    // the phone's service.
    void incomingResource(TellisService &, const TellisAccount &, const std::string &, const Value &,
                          const std::string &, const TellisMessageContext &) override {
        files.signal();
    }
    Semaphore files;
};

// The phone's program: it turns callbacks into two separate counts, so that waiting for a reply
// never consumes the result of a send.
class Phone : public TellisServiceDelegate {
public:
    void incomingMessage(TellisService &, const TellisAccount &, const Value &, const std::string &,
                         const TellisMessageContext &) override {
        replies.signal();
    }
    // Signals whatever the success flag says, so a wait on `results` means that the send was
    // concluded, not that it succeeded.
    void didSendWithSuccess(TellisService &, const TellisAccount &, const std::string &, bool,
                            const std::optional<Error> &) override {
        results.signal();
    }
    Semaphore replies;
    Semaphore results;
};

// ---- Three plain relays over socket pairs ----

struct Pipe {
    // Two ends of one connected stream. The code below writes to `a` and reads from `b`, so each
    // Pipe serves as a one-way leg.
    int a, b;
    Pipe() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        a = fds[0];
        b = fds[1];
    }
    // There is no destructor, so the owner calls this itself, and only after joining the threads
    // that use the descriptors.
    void close() {
        ::close(a);
        ::close(b);
    }
};

// Reads frames from `from` and writes them to `to` until the stream ends.
void relay(int from, int to) {
    link::FrameReader reader(from);
    for (;;) {
        // A failed read and an empty optional, which is the end of the stream, both leave the
        // loop. Either way the shutdown below passes the end on to the next leg, and that is how a
        // whole chain stops.
        auto frame = reader.next();
        if (!frame.ok() || !*frame)
            break;
        if (!link::writeFrame(to, (*frame)->type, (*frame)->body).ok())
            break;
    }
    ::shutdown(to, SHUT_WR);
}

// This thread feeds the file into p1, r1 and r2 carry it across p2 and p3, and the sink thread
// writes it to the target. Shutting down p1.a ends r1, whose own shutdown ends r2, which in turn
// ends the sink. The clock therefore covers everything from the first read to the sink's last
// write.
double relayedFile(const std::string &source, const std::string &target) {
    Pipe p1, p2, p3;
    std::thread r1([&] { relay(p1.b, p2.a); });
    std::thread r2([&] { relay(p2.b, p3.a); });
    double seconds = bench::secondsOf([&] {
        std::thread sink([&] {
            int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            link::FrameReader reader(p3.b);
            for (;;) {
                auto frame = reader.next();
                if (!frame.ok() || !*frame)
                    break;
                if (const Data *d = (*frame)->body["d"].asData())
                    (void)!::write(out, d->data(), d->size());
            }
            ::close(out);
        });
        int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        Data piece(link::kChunkLength);
        for (off_t at = 0;; at += static_cast<off_t>(piece.size())) {
            // Back to full length before each read, since the last pass may have shrunk the
            // buffer. The loop's step runs before this line, so it still adds the bytes actually
            // read: after a read of 1,000 bytes the offset moves by 1,000.
            piece.resize(link::kChunkLength);
            ssize_t n = ::pread(in, piece.data(), piece.size(), at);
            if (n <= 0)
                break;
            piece.resize(static_cast<size_t>(n));
            (void)link::writeFrame(p1.a, link::FrameType::Chunk,
                                   Value::dictionary({{"g", "BENCH"}, {"d", Value(piece)}}));
        }
        ::close(in);
        ::shutdown(p1.a, SHUT_WR);
        // Joined inside the timed part, so that frames still in the sockets when the reading ends
        // are counted too.
        sink.join();
    });
    // The relays are joined before their sockets are closed, so no thread is left using a closed
    // descriptor.
    r1.join();
    r2.join();
    p1.close();
    p2.close();
    p3.close();
    ::unlink(target.c_str());
    return seconds;
}

// A message out through three relays to an echo, and back through them.
double relayedRoundTrips() {
    // Three legs out and three back. The echo is itself a relay, from out3 to back1, so five
    // threads forward each frame before it reaches back3.
    Pipe out1, out2, out3, back1, back2, back3;
    std::thread r1([&] { relay(out1.b, out2.a); });
    std::thread r2([&] { relay(out2.b, out3.a); });
    std::thread echo([&] { relay(out3.b, back1.a); });
    std::thread r3([&] { relay(back1.b, back2.a); });
    std::thread r4([&] { relay(back2.b, back3.a); });
    link::FrameReader replies(back3.b);
    double seconds = bench::secondsOf([&] {
        // The next message waits for the last reply, so one frame is under way at a time and the
        // loop measures latency, as the phone's loop in main does.
        for (int i = 0; i < kRoundTrips; ++i) {
            (void)link::writeFrame(out1.a, link::FrameType::Payload,
                                   Value::dictionary({{"messageName", "wakeDevice"}, {"n", i}}));
            (void)replies.next();
        }
    });
    ::shutdown(out1.a, SHUT_WR);
    // The shutdown of out1.a travels through the five relays in this order, letting each thread
    // finish.
    for (auto *t : {&r1, &r2, &echo, &r3, &r4})
        t->join();
    for (auto *p : {&out1, &out2, &out3, &back1, &back2, &back3})
        p->close();
    return seconds;
}

} // namespace

// Pairs and links the devices, sets up a service on each, then times files and round trips. Each
// run through the daemons is followed at once by its relay counterpart, so a change in the
// machine's load tends to touch both sides.
int main() {
    testing_support::PairedDevices devices;
    std::string why;
    Value entitlements = Value::dictionary({{kTellisMessagingEntitlement, Value::array({kService})}});
    if (!devices.pairForMessaging(&why)) {
        std::fprintf(stderr, "bench tellis: %s\n", why.c_str());
        return 1;
    }
    devices.entitle(Device::Phone, entitlements);
    devices.entitle(Device::Wrist, entitlements);
    if (!devices.startLinked(&why)) {
        std::fprintf(stderr, "bench tellis: %s\n", why.c_str());
        return 1;
    }
    // TellisService::create takes just the service name, so the device is chosen by the `use` call
    // before it. The phone is selected last and stays so for all the sends below.
    devices.use(Device::Wrist);
    auto wristService = TellisService::create(kService);
    auto wrist = std::make_shared<Wrist>();
    // Each delegate gets a serial queue of its own, apart from the main thread, which spends the
    // runs blocked on the semaphores these callbacks signal.
    wristService->addDelegate(wrist, Queue::serial("bench.wrist"));
    devices.use(Device::Phone);
    auto phoneService = TellisService::create(kService);
    auto phone = std::make_shared<Phone>();
    phoneService->addDelegate(phone, Queue::serial("bench.phone"));

    // The host's path of the file that the phone's service is given below as
    // /var/mobile/bench.bin.
    const std::string file = devices.root(Device::Phone).hostPath("/var/mobile/bench.bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937 random(3);
        // 262,144 words of 4 bytes make 1 MiB, so the loop writes 256 blocks. The fixed seed gives
        // the same contents at every start.
        std::vector<uint32_t> block(1u << 18);
        for (size_t done = 0; done < kFileBytes; done += block.size() * 4) {
            for (auto &w : block)
                w = random();
            out.write(reinterpret_cast<const char *>(block.data()),
                      static_cast<std::streamsize>(block.size() * 4));
        }
    }

    std::vector<double> oursFile, plainFile;
    for (int run = 0; run < kFileRuns; ++run) {
        oursFile.push_back(bench::secondsOf([&] {
            std::string id;
            Error error;
            // A refused send would bring no file to the wrist, so the program stops here rather
            // than wait for one.
            if (!phoneService->sendResourceAtURL("/var/mobile/bench.bin", Value::dictionary(),
                                                 {TellisDefaultPairedDevice}, TellisPriorityDefault, Value(),
                                                 &id, &error))
                std::abort();
            wrist->files.wait();
        }));
        // Outside the clock: the sender's result is awaited so that the relays start after this
        // transfer has been concluded.
        phone->results.wait();
        plainFile.push_back(
            relayedFile(file, devices.root(Device::Wrist).hostPath("/var/mobile/relayed.bin")));
    }
    ::unlink(file.c_str());

    std::vector<double> oursTrips, plainTrips;
    for (int run = 0; run < kRoundTripRuns; ++run) {
        oursTrips.push_back(bench::secondsOf([&] {
            for (int i = 0; i < kRoundTrips; ++i) {
                std::string id;
                Error error;
                phoneService->sendMessage(
                    Value::dictionary({{"messageName", "wakeDevice"}, {"n", i}}), {TellisDefaultPairedDevice},
                    TellisPriorityUrgent,
                    Value::dictionary({{TellisSendMessageOptionExpectsPeerResponseKey, true}}), &id, &error);
                phone->replies.wait();
            }
        }));
        plainTrips.push_back(relayedRoundTrips());
    }

    const double mib = static_cast<double>(kFileBytes) / (1u << 20);
    // Throughput from the median run: a median of 0.5 s gives 256 / 0.5 = 512 MiB/s. A ratio above
    // 1 means that the daemons were faster than the relays.
    const double ours = mib / bench::median(oursFile), plain = mib / bench::median(plainFile);
    std::printf(
        "bench tellis_file: ratio %.3f (ours %.0f MiB/s through both daemons, three relays %.0f MiB/s, "
        "256 MiB, median of %d)\n",
        ours / plain, ours, plain, kFileRuns);
    const double oursRate = kRoundTrips / bench::median(oursTrips),
                 plainRate = kRoundTrips / bench::median(plainTrips);
    std::printf("bench tellis_roundtrip: ratio %.3f (ours %.0f/s through both daemons, three relays %.0f/s, "
                "%d round trips, median of %d)\n",
                oursRate / plainRate, oursRate, plainRate, kRoundTrips, kRoundTripRuns);
    // Released by hand because locals die in reverse order, which would drop main's hold on each
    // delegate before its service.
    wristService.reset();
    phoneService.reset();
    return 0;
}
