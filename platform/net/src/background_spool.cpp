// Spool records are JSON dictionaries; the body sits beside its record.
#include "background_spool.h"

#include <foundation/device_root.h>
#include <foundation/json.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform::net::detail {
namespace {

// Keeps a background session's tasks on disk so that a later run can restart the unfinished ones
// and report the finished ones. A task enters through add, which stores its body and then its
// record; complete rewrites that record with the outcome, and remove deletes both. Two counter
// files in the same folder number the tasks and the order in which they ended. Records and
// counters are replaced whole under one mutex. That mutex is not recursive, so a method holding it
// must not call bump.
constexpr const char *kSpoolRoot = "/var/db/net/background/";
namespace fs = std::filesystem;

// The temporary file sits beside its target, so the rename stays within one file system. Its name
// is fixed per path, so two writers of the same path must not overlap; records and counters are
// written under mutex_ for that reason.
Status writeFileAtomically(const std::string &path, const std::string &text) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // The stream buffers its output, so a full disk may show only at the flush; testing before
        // it could let a short file replace a good one. The enclosing block closes the file before
        // the rename.
        out.flush();
        if (!out)
            return Error::posix(EIO, "spool write");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        return Error::posix(errno, "spool rename");
    return {};
}

// None means the file could not be opened, which callers treat as not there; an empty file gives
// an empty string.
std::optional<std::string> readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Headers are stored as an array of name and value pairs, not a dictionary, so their order and
// repeated fields survive the round trip.
Value headersValue(const HeaderFields &h) {
    Value::Array a;
    for (const auto &[k, v] : h)
        a.push_back(Value::array({Value(k), Value(v)}));
    return Value(std::move(a));
}

// A malformed entry is skipped and the rest are kept; a value that is not an array gives no
// headers.
HeaderFields headersFrom(const Value &v) {
    HeaderFields out;
    if (auto *a = v.asArray())
        for (const auto &pair : *a)
            if (auto *p = pair.asArray(); p && p->size() == 2 && (*p)[0].asText() && (*p)[1].asText())
                out.emplace_back(*(*p)[0].asText(), *(*p)[1].asText());
    return out;
}

std::string text(const Value &d, std::string_view key) {
    const auto *s = d[key].asText();
    return s ? *s : std::string();
}

std::string recordName(uint64_t id) { return "task-" + std::to_string(id) + ".json"; }

} // namespace

Result<std::shared_ptr<BackgroundSpool>> BackgroundSpool::open(const std::string &identifier) {
    // The identifier becomes exactly one folder name below the root. "a/b" would nest folders, and
    // "." or ".." would name the root itself or its parent.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == "..")
        return Error::make(kPOSIXErrorDomain, EINVAL, "background identifier cannot name a folder");
    PLATFORM_TRY_ASSIGN(std::string folder, device::hostPath(std::string(kSpoolRoot) + identifier + "/"));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return Error::posix(ec.value(), "background spool");
    // File names are appended to folder_ without a separator, so it has to end in a slash.
    if (folder.back() != '/')
        folder += '/';
    return std::shared_ptr<BackgroundSpool>(new BackgroundSpool(std::move(folder)));
}

std::vector<std::string> BackgroundSpool::pendingIdentifiers() {
    std::vector<std::string> out;
    auto root = device::hostPath(kSpoolRoot);
    std::error_code ec;
    // No root folder means no spool was made yet, which is an empty answer and not an error.
    if (!root.ok() || !fs::is_directory(*root, ec))
        return out;
    for (const auto &spool : fs::directory_iterator(*root, ec)) {
        bool any = false;
        // Only record files count: a folder left with just its counters or a stray body is not
        // pending.
        for (const auto &f : fs::directory_iterator(spool.path(), ec))
            any =
                any || (f.path().extension() == ".json" && f.path().filename().string().starts_with("task-"));
        if (any)
            out.push_back(spool.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// The file holds the next number to give out. With no file the call stores 2 and returns 1; the
// next call reads 2, stores 3 and returns 2. Text without a leading number parses as 0 and is
// raised to 1, so 0 is never returned. If the write fails, no number is given out.
Result<uint64_t> BackgroundSpool::bump(const std::string &name) {
    std::lock_guard lock(mutex_);
    uint64_t next = 1;
    if (auto t = readText(folder_ + name))
        next = std::max<uint64_t>(1, std::strtoull(t->c_str(), nullptr, 10));
    PLATFORM_TRY(writeFileAtomically(folder_ + name, std::to_string(next + 1)));
    return next;
}

Result<uint64_t> BackgroundSpool::nextTaskIdentifier() { return bump("counter"); }

std::string BackgroundSpool::bodyPath(uint64_t identifier) const {
    return folder_ + "task-" + std::to_string(identifier) + ".body";
}

// The caller must hold mutex_. The keys here must match those in read, which replaces a missing
// one with a default.
Status BackgroundSpool::write(const SpoolRecord &r) {
    Value::Dictionary d;
    d["identifier"] = Value(static_cast<uint64_t>(r.identifier));
    d["kind"] = Value(r.kind);
    d["url"] = Value(r.url);
    d["method"] = Value(r.method);
    d["headers"] = headersValue(r.headers);
    d["hasBody"] = Value(r.hasBody);
    d["description"] = Value(r.description);
    d["completed"] = Value(r.completed);
    d["endedOrder"] = Value(static_cast<uint64_t>(r.endedOrder));
    d["status"] = Value(r.status);
    d["responseHeaders"] = headersValue(r.responseHeaders);
    d["bytesSent"] = Value(static_cast<int64_t>(r.bytesSent));
    // The error keys are left out on success, because read takes the presence of errorDomain to
    // mean that the task failed.
    if (r.error) {
        d["errorDomain"] = Value(r.error->domain());
        d["errorCode"] = Value(static_cast<int64_t>(r.error->code()));
        d["errorDescription"] = Value(r.error->localizedDescription());
    }
    PLATFORM_TRY_ASSIGN(std::string json, json::write(Value(std::move(d))));
    return writeFileAtomically(folder_ + recordName(r.identifier), json);
}

// The caller must hold mutex_. None covers an absent file, text that is not a JSON dictionary, and
// a record whose identifier differs from the one in its file name.
std::optional<SpoolRecord> BackgroundSpool::read(uint64_t identifier) const {
    auto t = readText(folder_ + recordName(identifier));
    if (!t)
        return std::nullopt;
    auto v = json::read(*t);
    if (!v.ok() || !v->isDictionary())
        return std::nullopt;
    const Value &d = *v;
    SpoolRecord r;
    r.identifier = d["identifier"].asUInt64().value_or(0);
    r.kind = static_cast<int>(d["kind"].asInt64().value_or(0));
    r.url = text(d, "url");
    r.method = text(d, "method");
    r.headers = headersFrom(d["headers"]);
    r.hasBody = d["hasBody"].isBoolean() && d["hasBody"] == Value(true);
    r.description = text(d, "description");
    r.completed = d["completed"].isBoolean() && d["completed"] == Value(true);
    r.endedOrder = d["endedOrder"].asUInt64().value_or(0);
    r.status = static_cast<int>(d["status"].asInt64().value_or(0));
    r.responseHeaders = headersFrom(d["responseHeaders"]);
    r.bytesSent = d["bytesSent"].asInt64().value_or(0);
    if (d["errorDomain"].asText())
        r.error = Error::make(text(d, "errorDomain"), d["errorCode"].asInt64().value_or(0),
                              text(d, "errorDescription"));
    if (r.identifier != identifier)
        return std::nullopt;
    return r;
}

Status BackgroundSpool::add(const SpoolRecord &record, const std::optional<std::string> &bodyFile,
                            const std::optional<Data> &bodyBytes) {
    if (record.hasBody) {
        const std::string target = bodyPath(record.identifier);
        std::error_code ec;
        // Neither the hard link nor the plain copy replaces an existing file, so a leftover body
        // has to go first.
        fs::remove(target, ec);
        if (bodyFile) {
            // Linking avoids copying a large body but fails across file systems; the copy is the
            // fallback, and only its error is reported.
            fs::create_hard_link(*bodyFile, target, ec);
            if (ec) {
                ec.clear();
                fs::copy_file(*bodyFile, target, ec);
            }
            if (ec)
                return Error::posix(ec.value(), "background body");
        } else if (bodyBytes) {
            PLATFORM_TRY(writeFileAtomically(target, std::string(bodyBytes->begin(), bodyBytes->end())));
        }
    }
    // The record comes after the body, so a kill in between leaves a body that records() ignores,
    // never a record whose body is still being copied.
    std::lock_guard lock(mutex_);
    return write(record);
}

Status BackgroundSpool::complete(uint64_t identifier, int status, const HeaderFields &headers,
                                 const std::optional<Error> &error, int64_t bytesSent) {
    // bump locks mutex_ itself, so it has to run before the lock below or the call would deadlock.
    // If the record turns out to be gone, the number is simply unused; gaps do no harm, since only
    // the order matters.
    PLATFORM_TRY_ASSIGN(uint64_t order, bump("order"));
    std::lock_guard lock(mutex_);
    auto r = read(identifier);
    if (!r)
        return Error::posix(ENOENT, "background record");
    r->completed = true;
    r->endedOrder = order;
    r->status = status;
    r->responseHeaders = headers;
    r->error = error;
    r->bytesSent = bytesSent;
    return write(*r);
}

void BackgroundSpool::remove(uint64_t identifier) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The record goes first: a kill between the two removals leaves an unused body, not a task
    // that would restart without one.
    fs::remove(folder_ + recordName(identifier), ec);
    fs::remove(bodyPath(identifier), ec);
}

std::vector<SpoolRecord> BackgroundSpool::records() const {
    std::vector<SpoolRecord> out;
    std::error_code ec;
    std::lock_guard lock(mutex_);
    for (const auto &f : fs::directory_iterator(folder_, ec)) {
        const std::string name = f.path().filename().string();
        if (!name.starts_with("task-") || f.path().extension() != ".json")
            continue;
        // Skips the five characters of "task-"; parsing stops at the dot, so "task-12.json" gives
        // 12.
        const uint64_t id = std::strtoull(name.c_str() + 5, nullptr, 10);
        if (auto r = read(id))
            out.push_back(std::move(*r));
    }
    // Unfinished tasks 5 and 3 with finished ones of order 2 and 1 come out as 3, 5, order 1,
    // order 2.
    std::sort(out.begin(), out.end(), [](const SpoolRecord &a, const SpoolRecord &b) {
        if (a.completed != b.completed)
            return !a.completed;
        return a.completed ? a.endedOrder < b.endedOrder : a.identifier < b.identifier;
    });
    return out;
}

} // namespace platform::net::detail
