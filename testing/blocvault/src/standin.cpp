/*
 * Runs an HTTPS media-transfer server together with the token service that opens it. A POST to
 * /gvr carries a property-list envelope, and its command earns a grant: a random token bound to
 * one requestor, one signature and one direction. Requests under /media/ are checked against those
 * grants while chunks are stored, joined by a commit whose digest must match the signature, and
 * read back in 1 MiB pieces; /raw/ keeps bytes without a token. Request handlers and the
 * controlling methods meet in one State, guarded by its mutex. start() makes both server and
 * state, so every other method relies on it.
 */
#include <testing/blocvault/standin.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/uuid.h>
#include <security/digest.h>
#include <security/random.h>

#include <algorithm>
#include <deque>
#include <set>

namespace testing_blocvault {

using platform::Data;
using platform::Value;
using testing_http::RecordedRequest;
using testing_http::Reply;

namespace {

constexpr const char *kDeliveryPath = "/gvr";
constexpr const char *kMediaPrefix = "/media/";
constexpr const char *kRawPrefix = "/raw/";

// Each byte gives two lowercase digits, high half first: 0x1F becomes "1f". Grants and paths are
// compared as this text, so a signature written in uppercase matches no grant.
std::string hex(const Data &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string freshToken() {
    Data bytes(24);
    (void)platform::security::copyRandomBytes(bytes);
    return hex(bytes);
}

// A dictionary that cannot be written leaves the body empty. Refusals travel in the dictionary's
// "s", not in the HTTP status.
Reply plistReply(const Value &dictionary) {
    auto bytes = platform::plist::write(dictionary, platform::plist::Format::Binary);
    Reply r;
    r.headers = {{"Content-Type", "application/x-plist"}};
    if (bytes.ok())
        r.body.assign(bytes->begin(), bytes->end());
    return r;
}

// Empty parts are kept, which media() counts on: "/media/u1/01ab/0" gives "", "media", "u1",
// "01ab", "0", five parts in all.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // With <=, a trailing slash still yields its empty last part: for "a/" start reaches 2, the
    // size, and one more round adds "".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

} // namespace

// What the handlers and the controlling methods share. The server's handler holds it only weakly;
// everything that changes once requests arrive is read and written under mutex.
struct BlocvaultStandin::State {
    struct Grant {
        std::string requestor, signatureHex;
        bool upload = true;
    };
    // Chunks wait here by number until a commit joins them. New chunks sent after a commit leave
    // the committed bytes readable until another commit succeeds.
    struct StoredFile {
        std::map<size_t, std::string> chunks;
        std::optional<std::string> committed;
    };

    mutable std::mutex mutex;
    mutable platform::ClockCondition changed;
    uint16_t port = 0;
    RequestURLForm form = RequestURLForm::Full;
    std::string bareHost;
    size_t tokenFailures = 0;
    int64_t tokenFailureCode = 0;
    platform::Duration tokenDelay{0};
    std::vector<TokenRequest> tokenRequests;
    // inFlight counts token requests between arrival and answer, mostInFlight is its highest value
    // so far, and delayed counts those still sleeping.
    size_t inFlight = 0, mostInFlight = 0, delayed = 0;
    // A multiset, because two requests can fall due at the same instant and each must keep its own
    // entry.
    std::multiset<platform::MonotonicTime> releases;
    std::map<std::string, Grant> grants; // token -> what it allows
    // Keyed by requestor and signature in hex, so the same content uploaded by two requestors
    // stays apart.
    std::map<std::pair<std::string, std::string>, StoredFile> files;
    std::map<std::string, std::string> raw;
    // The front entry is used up by the next media request, whatever that request asks for.
    std::deque<std::shared_ptr<const testing_http::Fault>> mediaFaults;
    size_t mediaRequests = 0;

    Reply handle(const RecordedRequest &r) {
        if (r.path == kDeliveryPath && r.method == "POST")
            return token(r);
        if (r.path.rfind(kMediaPrefix, 0) == 0)
            return media(r);
        if (r.path.rfind(kRawPrefix, 0) == 0)
            return rawFile(r);
        return Reply::text("not found", 404);
    }

    // The mutex is taken in short spans and released during the sleep, so delayed requests can
    // overlap. It must also be free when answerToken() runs, since that locks it again and
    // std::mutex is not recursive.
    Reply token(const RecordedRequest &r) {
        auto envelope = platform::plist::readValue(Data(r.body.begin(), r.body.end()));
        if (!envelope.ok() || !envelope->isDictionary())
            return Reply::text("bad envelope", 400);
        // A missing "c" becomes 0, which is no known command, so such a request is still recorded
        // before it is refused.
        TokenRequest request{(*envelope)["c"].asInt64().value_or(0), (*envelope)["t"].textOr(),
                             (*envelope)["v"].asInt64().value_or(0), (*envelope)["b"]};
        std::optional<platform::MonotonicTime> release;
        {
            std::lock_guard lock(mutex);
            tokenRequests.push_back(request);
            // Counted before the delay, so two requests that wait together raise the peak to 2.
            mostInFlight = std::max(mostInFlight, ++inFlight);
            if (tokenDelay > platform::Duration{0}) {
                release = platform::Clock::deadlineAfter(tokenDelay);
                releases.insert(*release);
                ++delayed;
            }
            // Signalled once the release time is stored too: a caller woken by
            // waitForTokenRequests() can go straight on to advanceToNextTokenRelease() and find
            // it.
            changed.notifyAll();
        }
        if (release) {
            platform::Clock::sleepUntil(*release);
            std::lock_guard lock(mutex);
            // Erasing through an iterator removes one entry; erasing by value would also drop
            // equal release times of requests that are still asleep.
            releases.erase(releases.find(*release));
            --delayed;
        }
        Reply reply = answerToken(request);
        std::lock_guard lock(mutex);
        --inFlight;
        return reply;
    }

    Reply answerToken(const TokenRequest &request) {
        std::lock_guard lock(mutex);
        // Scripted failures come before any look at the command, so even a malformed request uses
        // one up.
        if (tokenFailures > 0) {
            --tokenFailures;
            return plistReply(Value::dictionary({{"s", Value(static_cast<long long>(tokenFailureCode))}}));
        }
        const Value &body = request.body;
        const Data *signature = body["mS"].asData();
        // An upload needs "mS" as data and "mL" as an integer. The value of "mL" is not kept; the
        // size that counts is the one named at commit. Each grant gets a new requestor, so
        // repeated uploads of one file have separate paths.
        if (request.command == 150 && signature && body["mL"].isInteger()) {
            const std::string requestor = "u" + platform::UUID::random().lowercaseHex().substr(0, 16);
            const std::string token = freshToken();
            grants[token] = {requestor, hex(*signature), true};
            Value answer = Value::dictionary({{"s", 0}, {"mA", token}, {"mU", requestor}});
            // Under any other form the answer carries no "mR" at all.
            if (form == RequestURLForm::Full)
                answer.set("mR", "https://localhost:" + std::to_string(port) + "/media");
            else if (form == RequestURLForm::BareHost)
                answer.set("mR", bareHost);
            return plistReply(answer);
        }
        // A download is granted for whatever owner "mO" names, without looking for the file; if
        // nothing is committed there, the later GET gets 404.
        if (request.command == 151 && signature && body["mO"].asText()) {
            const std::string owner = *body["mO"].asText();
            const std::string token = freshToken();
            grants[token] = {owner, hex(*signature), false};
            return plistReply(Value::dictionary({{"s", 0}, {"mA", token}, {"mU", owner}}));
        }
        return plistReply(Value::dictionary({{"s", 400}}));
    }

    // Reads grants, so the caller must hold the mutex. The requestor must agree in the path, the
    // header and the grant; signature and direction must agree with the grant as well.
    bool authorised(const RecordedRequest &r, const std::string &requestor, const std::string &signature,
                    bool upload) const {
        auto authorization = r.header("Authorization");
        auto named = r.header("X-Blocvault-Requestor");
        if (!authorization || authorization->rfind("Bearer ", 0) != 0 || named != requestor)
            return false;
        // 7 is the length of "Bearer ", which the check above has already found at the start.
        auto grant = grants.find(authorization->substr(7));
        return grant != grants.end() && grant->second.requestor == requestor &&
               grant->second.signatureHex == signature && grant->second.upload == upload;
    }

    // Holds the mutex for the whole request, so a commit never sees a chunk half stored. Faults
    // are played before the path and the token are checked, and faulted requests count in
    // mediaRequests too.
    Reply media(const RecordedRequest &r) {
        std::lock_guard lock(mutex);
        ++mediaRequests;
        changed.notifyAll();
        if (!mediaFaults.empty()) {
            Reply faulted = Reply::text("fault", 500);
            faulted.fault = mediaFaults.front();
            mediaFaults.pop_front();
            return faulted;
        }
        // "", "media", requestor, signature, n or "commit"
        auto parts = split(r.path);
        if (parts.size() != 5 || parts[2].empty() || parts[3].empty())
            return Reply::text("not found", 404);
        const std::string &requestor = parts[2], &signature = parts[3], &last = parts[4];
        // Everything but GET needs an upload grant, so an unsupported method with a download token
        // gets 401 rather than 405.
        const bool upload = r.method != "GET";
        if (!authorised(r, requestor, signature, upload))
            return Reply::text("unauthorized", 401);
        // Creates the entry on first use, which is why it comes after the token check: refused
        // requests leave no trace in files.
        StoredFile &file = files[{requestor, signature}];
        if (r.method == "POST" && last == "commit")
            return commit(r, file, signature);
        char *end = nullptr;
        const unsigned long n = std::strtoul(last.c_str(), &end, 10);
        // strtoul stops at the first character it cannot use, so "12x" leaves end on 'x'. An empty
        // text would leave end on the terminator and pass as 0, hence its own test.
        if (last.empty() || *end != '\0')
            return Reply::text("not found", 404);
        if (r.method == "PUT") {
            // The sizes differ when less of the body was kept than was sent. Storing the shortened
            // chunk would hide the cause until the commit failed.
            if (r.bodyLength != r.body.size())
                return Reply::text("chunk too large to keep", 413);
            // A chunk sent again replaces the earlier one, so a client can correct it before
            // committing.
            file.chunks[n] = r.body;
            return Reply::text("");
        }
        if (r.method == "GET") {
            if (!file.committed)
                return Reply::text("not found", 404);
            const size_t offset = n * (size_t(1) << 20);
            // Piece 0 of an empty file is an empty success, but a file of exactly 1 MiB has no
            // piece 1: its offset 1048576 equals the size and n is above 0.
            if (offset > file.committed->size() || (offset == file.committed->size() && n > 0))
                return Reply::text("not found", 404);
            Reply piece;
            piece.headers = {{"Content-Type", "application/octet-stream"}};
            // substr shortens the last piece: for a file of 1572864 bytes, piece 1 holds the
            // remaining 524288.
            piece.body = file.committed->substr(offset, size_t(1) << 20);
            return piece;
        }
        return Reply::text("method not allowed", 405);
    }

    // Called with the mutex held. Chunks are joined from 0 up to the first gap, so with 0, 1 and 3
    // stored only 0 and 1 are used. A refusal keeps the chunks, and the client can resend one and
    // commit again.
    Reply commit(const RecordedRequest &r, StoredFile &file, const std::string &signature) {
        std::string whole;
        for (size_t n = 0; file.chunks.count(n); ++n)
            whole += file.chunks[n];
        const Data digest = platform::security::sha256(platform::security::bytesOf(whole));
        // A signature is the byte 0x01 followed by the SHA-256 digest: 33 bytes, or 66 hex digits.
        Data expected{0x01};
        expected.insert(expected.end(), digest.begin(), digest.end());
        // The size is compared as text, so "010" does not stand for 10, and a missing header is
        // refused.
        if (r.header("X-Blocvault-Size") != std::to_string(whole.size()) || hex(expected) != signature)
            return Reply::text("the chunks do not make the file", 400);
        file.committed = std::move(whole);
        file.chunks.clear();
        return Reply::text("");
    }

    // The name is everything after the prefix, slashes included. Requests here neither count as
    // media requests nor use up media faults.
    Reply rawFile(const RecordedRequest &r) {
        const std::string name = r.path.substr(std::string_view(kRawPrefix).size());
        std::lock_guard lock(mutex);
        if (r.method == "PUT") {
            raw[name] = r.body;
            return Reply::text("");
        }
        auto found = raw.find(name);
        if (r.method != "GET" || found == raw.end())
            return Reply::text("not found", 404);
        Reply reply;
        reply.body = found->second;
        return reply;
    }
};

std::unique_ptr<BlocvaultStandin> BlocvaultStandin::start() { return start(Options{}); }

std::unique_ptr<BlocvaultStandin> BlocvaultStandin::start(Options options) {
    std::unique_ptr<BlocvaultStandin> standin(new BlocvaultStandin);
    testing_http::Server::Options serverOptions;
    serverOptions.tls = true;
    serverOptions.recordBodyLimit = options.recordBodyLimit;
    serverOptions.keepAlive = true; // a file goes as many chunk exchanges on one connection
    standin->server_ = testing_http::Server::start(serverOptions);
    standin->state_ = std::make_shared<State>();
    // Stored before the handler is set, because answerToken() puts the port into the "mR" address.
    standin->state_->port = standin->server_->port();
    // A weak pointer keeps the handler from prolonging the state's life; a request that finds it
    // gone is answered 503.
    std::weak_ptr<State> state = standin->state_;
    standin->server_->fallback([state](const RecordedRequest &r) {
        auto s = state.lock();
        return s ? s->handle(r) : Reply::text("gone", 503);
    });
    return standin;
}

BlocvaultStandin::~BlocvaultStandin() {
    if (server_)
        server_->stop();
}

std::string BlocvaultStandin::deliveryURL() const { return server_->url(kDeliveryPath); }
std::string BlocvaultStandin::mediaURL() const { return server_->url("/media"); }
std::string BlocvaultStandin::rawURL(const std::string &name) const {
    return server_->url(kRawPrefix + name);
}

// The setting holds this server's own port, so it is of use only while this object lives. The
// write counts as done only once synchronize succeeds.
platform::Status BlocvaultStandin::installIntoDeviceRoot() const {
    PLATFORM_TRY(platform::preferences::setValue("MessageDeliveryURL", Value(deliveryURL()),
                                                 "com.corvane.gvrservices"));
    if (!platform::preferences::synchronize("com.corvane.gvrservices"))
        return platform::Error::make(platform::kPOSIXErrorDomain, EIO, "cannot write the delivery setting");
    return {};
}

void BlocvaultStandin::setRequestURLForm(RequestURLForm form, std::string host) {
    std::lock_guard lock(state_->mutex);
    state_->form = form;
    state_->bareHost = std::move(host);
}

// Replaces whatever count was left, so 0 times cancels pending failures; failMedia() instead adds
// to its queue.
void BlocvaultStandin::failTokens(int64_t responseCode, size_t times) {
    std::lock_guard lock(state_->mutex);
    state_->tokenFailureCode = responseCode;
    state_->tokenFailures = times;
}

// Applies to requests that arrive afterwards; those already sleeping keep the release time they
// were given.
void BlocvaultStandin::setTokenDelay(platform::Duration delay) {
    std::lock_guard lock(state_->mutex);
    state_->tokenDelay = delay;
}

std::vector<TokenRequest> BlocvaultStandin::tokenRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokenRequests;
}

size_t BlocvaultStandin::mostTokenRequestsInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->mostInFlight;
}

size_t BlocvaultStandin::tokenRequestsDelayed() const {
    std::lock_guard lock(state_->mutex);
    return state_->delayed;
}

// Moves the clock to the earliest release, or answers false when no request is waiting. The entry
// stays until its handler wakes and removes it, so a quick second call may find the same one and
// answer true without moving the clock.
bool BlocvaultStandin::advanceToNextTokenRelease() const {
    std::optional<platform::MonotonicTime> next;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->releases.empty())
            return false;
        next = *state_->releases.begin();
    }
    const auto now = platform::Clock::monotonic();
    if (*next > now)
        platform::Clock::advance(*next - now);
    return true;
}

// n is the total since start, not the number of new arrivals, so earlier requests count. The total
// is looked at once more after a timeout, in case the last request came just at the deadline.
bool BlocvaultStandin::waitForTokenRequests(size_t n, platform::Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    const auto deadline = platform::Clock::deadlineAfter(timeout);
    while (state_->tokenRequests.size() < n)
        if (!state_->changed.waitUntil(lock, deadline))
            return state_->tokenRequests.size() >= n;
    return true;
}

// Grants without a token exchange, so tokenRequests() does not show it and scripted token failures
// do not touch it.
BlocvaultStandin::Issued BlocvaultStandin::issueUploadToken(const Data &signature) {
    Issued issued{freshToken(), "u" + platform::UUID::random().lowercaseHex().substr(0, 16)};
    std::lock_guard lock(state_->mutex);
    state_->grants[issued.token] = {issued.requestor, hex(signature), true};
    return issued;
}

BlocvaultStandin::Issued BlocvaultStandin::issueDownloadToken(const std::string &owner,
                                                              const Data &signature) {
    Issued issued{freshToken(), owner};
    std::lock_guard lock(state_->mutex);
    state_->grants[issued.token] = {owner, hex(signature), false};
    return issued;
}

void BlocvaultStandin::failMedia(testing_http::Fault fault, size_t times) {
    std::lock_guard lock(state_->mutex);
    auto shared = std::make_shared<const testing_http::Fault>(fault);
    for (size_t i = 0; i < times; ++i)
        state_->mediaFaults.push_back(shared);
}

// Nothing is returned both for an unknown file and for one whose chunks are not yet committed.
// signatureHex must be in lowercase.
std::optional<std::string> BlocvaultStandin::committed(const std::string &requestor,
                                                       const std::string &signatureHex) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->files.find({requestor, signatureHex});
    if (found == state_->files.end())
        return std::nullopt;
    return found->second.committed;
}

size_t BlocvaultStandin::mediaRequestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->mediaRequests;
}

} // namespace testing_blocvault
