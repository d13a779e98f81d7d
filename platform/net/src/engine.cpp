// The network thread: one libcurl multi handle runs every exchange of the process. Starts,
// cancels and clock alarms reach it through a mailbox and curl_multi_wakeup, so it never blocks
// on anything but the poll. libcurl's own time-outs are left far beyond ours; ours are read on
// the platform clock each pass, and a clock alarm at the next deadline wakes the poll, so a
// virtual advance past a deadline ends the exchange at once.
#include "exchange.h"

#include "curl_errors.h"

#include <net/url_error.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::net::detail {

namespace {

constexpr size_t kSentEventStep = 256 * 1024;

struct Transfer {
    std::shared_ptr<Exchange> ex;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    curl_slist *resolve = nullptr;
    curl_slist *connectTo = nullptr;
    FILE *file = nullptr;
    int64_t bodySize = 0;
    int64_t sent = 0;
    int64_t lastSentEvent = 0;
    size_t received = 0; // reply body bytes so far
    ExchangeReply reply;
    bool replyDelivered = false;
    MonotonicTime lastActivity{};
    Clock::AlarmId alarm = 0;
    MonotonicTime alarmAt = kForever;

    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
        curl_slist_free_all(connectTo);
        if (file)
            fclose(file);
    }
    MonotonicTime deadline() const {
        const MonotonicTime idle =
            ex->requestTimeout >= kForever - lastActivity ? kForever : lastActivity + ex->requestTimeout;
        return std::min(idle, ex->resourceDeadline);
    }
    void moved() { lastActivity = Clock::monotonic(); }
};

// Ends the exchange with -1130 from inside a libcurl callback (a cancel that came first wins).
void refuseReplyOverCap(Transfer &t) {
    int64_t none = 0;
    t.ex->cancelCode.compare_exchange_strong(none, URLErrorReplyLengthExceedsMaximum);
}

// Whether the reply just read announces a body longer than the cap. HEAD and bodiless statuses
// may name the length of a body they do not carry.
bool declaresTooLongABody(const Transfer &t) {
    const size_t cap = t.ex->maximumReplyLength;
    if (cap == 0 || t.ex->method == "HEAD" || t.reply.status == 204 || t.reply.status == 304)
        return false;
    auto declared = headerValue(t.reply.headers, "Content-Length");
    if (!declared || declared->empty() || !std::all_of(declared->begin(), declared->end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return false;
    errno = 0;
    const unsigned long long length = std::strtoull(declared->c_str(), nullptr, 10);
    return errno == ERANGE || length > cap;
}

size_t onHeader(char *data, size_t size, size_t n, void *p) {
    auto *t = static_cast<Transfer *>(p);
    std::string_view line(data, size * n);
    t->moved();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->reply = {};
        auto sp = line.find(' ');
        if (sp != std::string_view::npos)
            t->reply.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
        if (t->reply.status >= 200 && !t->replyDelivered) {
            if (declaresTooLongABody(*t)) {
                refuseReplyOverCap(*t);
                return 0;
            }
            t->replyDelivered = true;
            if (t->ex->onResponse)
                t->ex->onResponse(t->reply);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        t->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
}

size_t onWrite(char *data, size_t size, size_t n, void *p) {
    auto *t = static_cast<Transfer *>(p);
    if (t->ex->cancelCode)
        return 0;
    t->moved();
    const size_t cap = t->ex->maximumReplyLength;
    if (cap != 0 && size * n > cap - t->received) {
        refuseReplyOverCap(*t);
        return 0;
    }
    t->received += size * n;
    if (t->ex->onData)
        t->ex->onData(data, size * n);
    return size * n;
}

size_t onRead(char *buffer, size_t size, size_t n, void *p) {
    auto *t = static_cast<Transfer *>(p);
    if (t->ex->cancelCode)
        return CURL_READFUNC_ABORT;
    const size_t want = size * n;
    size_t got = 0;
    if (t->file) {
        got = fread(buffer, 1, want, t->file);
        if (got == 0 && ferror(t->file))
            return CURL_READFUNC_ABORT;
    } else if (t->ex->body) {
        const auto &b = *t->ex->body;
        got = std::min(want, b.size() - static_cast<size_t>(t->sent));
        std::copy_n(b.data() + t->sent, got, buffer);
    }
    t->sent += static_cast<int64_t>(got);
    t->moved();
    if (t->ex->onSent && got > 0) {
        // One event per 256 KiB mark passed (a large read may pass several) and one at the end.
        const auto step = static_cast<int64_t>(kSentEventStep);
        while (t->sent - t->lastSentEvent >= step) {
            t->lastSentEvent += step;
            t->ex->onSent(step, t->lastSentEvent, t->bodySize);
        }
        if (t->sent == t->bodySize && t->lastSentEvent < t->sent) {
            t->ex->onSent(t->sent - t->lastSentEvent, t->sent, t->bodySize);
            t->lastSentEvent = t->sent;
        }
    }
    return got;
}

int verifyChain(X509_STORE_CTX *ctx, void *arg) {
    auto *t = static_cast<Transfer *>(arg);
    std::vector<Data> chain;
    auto der = [&](X509 *cert) {
        int len = i2d_X509(cert, nullptr);
        if (len <= 0)
            return;
        Data out(static_cast<size_t>(len));
        unsigned char *p = out.data();
        i2d_X509(cert, &p);
        chain.push_back(std::move(out));
    };
    if (X509 *leaf = X509_STORE_CTX_get0_cert(ctx))
        der(leaf);
    if (STACK_OF(X509) *rest = X509_STORE_CTX_get0_untrusted(ctx)) {
        for (int i = 0; i < sk_X509_num(rest); ++i) {
            X509 *c = sk_X509_value(rest, i);
            if (c != X509_STORE_CTX_get0_cert(ctx))
                der(c);
        }
    }
    const bool ok = t->ex->trust ? t->ex->trust(chain) : evaluateServerTrust(chain, t->ex->host);
    if (!ok) {
        t->ex->trustRefused = true;
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    }
    return ok ? 1 : 0;
}

CURLcode onSSLContext(CURL *, void *sslctx, void *arg) {
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    // Our callback replaces OpenSSL's chain check; VERIFY_PEER makes its answer end the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verifyChain, arg);
    return CURLE_OK;
}

} // namespace

struct Engine::Impl {
    CURLM *multi = nullptr;
    std::mutex mutex;
    std::vector<std::shared_ptr<Exchange>> starting;
    std::vector<std::pair<std::shared_ptr<Exchange>, int64_t>> cancelling;
    std::map<Exchange *, std::unique_ptr<Transfer>> live; // engine thread only
    std::thread thread;

    void run();
    void add(std::shared_ptr<Exchange> ex);
    void finish(Transfer *t, Result<ExchangeReply> outcome);
    void checkDeadlines();
    void wake() { curl_multi_wakeup(multi); }
    // Wakes the engine thread for work it must look at before time may move: a new or cancelled
    // exchange, or a deadline that came due. Counted as clock activity until the thread's next
    // pass has taken it in (and set its alarms), so a virtual clock in auto mode cannot jump past
    // a time-out the thread has not yet scheduled, or past one that fired but is not yet reported.
    void wakeWithWork() {
        Clock::beginActivity();
        owedActivity.fetch_add(1);
        wake();
    }
    std::atomic<int> owedActivity{0};
};

Engine &Engine::shared() {
    static Engine *engine = new Engine();
    return *engine;
}

Engine::Engine() : impl_(new Impl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    impl_->multi = curl_multi_init();
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
    impl_->thread.detach(); // lives for the process, like the shared session
}

void Engine::start(std::shared_ptr<Exchange> exchange) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->starting.push_back(std::move(exchange));
    }
    impl_->wakeWithWork();
}

void Engine::cancel(const std::shared_ptr<Exchange> &exchange, int64_t code) {
    int64_t none = 0;
    if (!exchange->cancelCode.compare_exchange_strong(none, code))
        return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->cancelling.emplace_back(exchange, code);
    }
    impl_->wakeWithWork();
}

void Engine::Impl::add(std::shared_ptr<Exchange> ex) {
    auto t = std::make_unique<Transfer>();
    t->ex = ex;
    t->moved();
    if (ex->bodyFile) {
        t->file = fopen(ex->bodyFile->c_str(), "rb");
        if (!t->file) {
            auto done = std::move(ex->onDone);
            done(urlError(URLErrorFileDoesNotExist, ex->url, "body file unreadable"));
            return;
        }
        fseeko(t->file, 0, SEEK_END);
        t->bodySize = ftello(t->file);
        fseeko(t->file, 0, SEEK_SET);
    } else if (ex->body) {
        t->bodySize = static_cast<int64_t>(ex->body->size());
    }
    CURL *e = t->easy = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, ex->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    const std::string addr =
        ex->address.find(':') != std::string::npos ? "[" + ex->address + "]" : ex->address;
    t->resolve = curl_slist_append(nullptr, (ex->host + ":" + std::to_string(ex->port) + ":" + addr).c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve);
    if (ex->connectPort > 0) {
        t->connectTo = curl_slist_append(nullptr, (ex->host + ":" + std::to_string(ex->port) + ":" + addr +
                                                   ":" + std::to_string(ex->connectPort))
                                                      .c_str());
        curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectTo);
    }
    for (const auto &[k, v] : ex->headers)
        t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
    // libcurl would add these on its own; the platform sends neither.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (!headerValue(ex->headers, "Accept"))
        t->headers = curl_slist_append(t->headers, "Accept:");
    const bool hasBody = ex->body || ex->bodyFile;
    // A bodiless POST or PUT says so; without it a peer may wait for a body until the connection closes.
    if (!hasBody && (ex->method == "POST" || ex->method == "PUT") &&
        !headerValue(ex->headers, "Content-Length"))
        t->headers = curl_slist_append(t->headers, "Content-Length: 0");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (ex->method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t->bodySize));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, t.get());
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, ex->method.c_str());
    } else if (ex->method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, ex->method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (ex->https) {
        // The chain and the host are judged in verifyChain, with the platform's trust.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        if (ex->trust) {
            // A delegate's own verdict holds for its own handshake only: such a connection is
            // neither taken from the cache nor left in it for anyone else.
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        }
    }
    curl_multi_add_handle(multi, e);
    live.emplace(ex.get(), std::move(t));
}

void Engine::Impl::finish(Transfer *t, Result<ExchangeReply> outcome) {
    curl_multi_remove_handle(multi, t->easy);
    if (t->alarm)
        Clock::cancelAlarm(t->alarm);
    auto ex = t->ex;
    live.erase(ex.get());
    auto done = std::move(ex->onDone);
    ex->onSent = nullptr;
    ex->onResponse = nullptr;
    ex->onData = nullptr;
    ex->trust = nullptr;
    if (done)
        done(std::move(outcome));
}

void Engine::Impl::checkDeadlines() {
    const MonotonicTime now = Clock::monotonic();
    std::vector<Transfer *> expired;
    for (auto &[key, t] : live) {
        const MonotonicTime d = t->deadline();
        if (now >= d) {
            expired.push_back(t.get());
        } else if (d < t->alarmAt || now >= t->alarmAt) {
            // Activity only moves the deadline later, so the alarm is moved only once it fired
            // early (or when the deadline came closer), not on every byte.
            if (t->alarm)
                Clock::cancelAlarm(t->alarm);
            t->alarmAt = d;
            t->alarm = d == kForever ? 0 : Clock::scheduleAlarm(d, [this] { wakeWithWork(); });
        }
    }
    for (Transfer *t : expired)
        finish(t, urlError(URLErrorTimedOut, t->ex->url));
}

void Engine::Impl::run() {
    for (;;) {
        const int owed = owedActivity.exchange(0);
        std::vector<std::shared_ptr<Exchange>> adds;
        std::vector<std::pair<std::shared_ptr<Exchange>, int64_t>> cancels;
        {
            std::lock_guard lock(mutex);
            adds.swap(starting);
            cancels.swap(cancelling);
        }
        for (auto &ex : adds)
            add(std::move(ex));
        for (auto &[ex, code] : cancels)
            if (auto it = live.find(ex.get()); it != live.end())
                finish(it->second.get(), urlError(code, ex->url));

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            const CURLcode code = msg->data.result;
            if (code == CURLE_OK) {
                finish(t, t->reply);
            } else if (int64_t c = t->ex->cancelCode.load()) {
                finish(t, urlError(c, t->ex->url));
            } else {
                long osErrno = 0;
                curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &osErrno);
                finish(t, urlErrorForCurl(code, osErrno, t->ex->trustRefused, t->ex->url));
            }
        }
        checkDeadlines();
        if (owed)
            Clock::endActivity(owed);
        // The poll's own bound is real time; the clock alarm above wakes it for our deadlines.
        curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
}

} // namespace platform::net::detail
