// Share operations answered from the shares scenario.
#include <Driftvault/shares.h>

#include <Driftvault/record.h>

#include "hooks.h"
#include "scenario.h"

#include <foundation/clock.h>
#include <foundation/url.h>

#include <mutex>

namespace Driftvault {

namespace {

// Answers share creation, lookup, saving and link requests from the per-document entries of one
// scenario file. Each operation records its request, reads the document's entry and settles on a
// result or an error; it then passes the hold and the cancel check before its completion runs.
// Creation does its work on the caller's thread and returns directly. Creating and saving reread
// the whole file and write it back under one mutex, so a later lookup sees the new permission.
std::mutex &scenarioMutex() {
    static auto *shared = new std::mutex;
    return *shared;
}

// The device path a document's file URL names, or an error for any other URL.
std::optional<std::string> documentPath(const std::string &url) {
    auto parsed = platform::URL::fromString(url);
    if (!parsed || !parsed->isFileURL() || parsed->path().empty())
        return std::nullopt;
    return parsed->path();
}

platform::Error badURL(const std::string &url) {
    return platform::Error::make(platform::kGeneralErrorDomain, 4, "not a document's file URL: " + url);
}

// The entry is returned as a copy, because the dictionary it was found in ends with this function.
// An unknown document gives an empty dictionary, so callers can look up keys directly.
platform::Value entryFor(const std::string &path) {
    std::lock_guard lock(scenarioMutex());
    platform::Value all = detail::readScenario(kSharesScenarioPath);
    const platform::Value *entry = all.find(path);
    return entry && entry->isDictionary() ? *entry : platform::Value::dictionary();
}

// "/a/Report.pages" gives "Report.pages", and a path without a slash is returned whole.
std::string lastComponent(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Completions wait for a test's hold to be released, and a cancelled operation never completes.
bool mayComplete(const platform::Operation &operation) {
    detail::waitWhileCompletionsHeld();
    // Cancellation is checked after the wait, so an operation cancelled while it is held does not
    // complete either.
    return !operation.isCancelled();
}

} // namespace

Nimbrel::NMQShareRef DVTSharingCreateShareForDocumentAtURL(const std::string &url,
                                                           std::optional<platform::Error> *error) {
    auto path = documentPath(url);
    // A URL that names no file is refused before anything is recorded.
    if (!path) {
        if (error)
            *error = badURL(url);
        return nullptr;
    }
    DVTRecord("share create " + *path);
    if (auto failure = detail::scenarioError(entryFor(*path).find("createError"))) {
        if (error)
            *error = failure;
        return nullptr;
    }
    {
        // The file is read again here because another thread may have changed it since the error
        // check released the lock. Calling entryFor inside this block would lock the same mutex
        // twice.
        std::lock_guard lock(scenarioMutex());
        platform::Value all = detail::readScenario(kSharesScenarioPath);
        // Starting from the existing entry keeps its other keys, such as "url".
        platform::Value entry = all.find(*path) ? all[*path] : platform::Value::dictionary();
        entry.set("permission", Nimbrel::kNMQPermissionNone);
        all.set(*path, entry);
        detail::writeScenario(kSharesScenarioPath, all);
    }
    if (error)
        *error = std::nullopt;
    return std::make_shared<Nimbrel::NMQShare>(*path, Nimbrel::kNMQPermissionNone);
}

void DVTShareCopyOperation::main() {
    Nimbrel::NMQShareRef share;
    std::optional<platform::Error> error;
    if (auto path = documentPath(url_)) {
        DVTRecord("share lookup " + *path);
        // The entry is kept in a local because find returns a pointer into it. A "lookupError"
        // wins over a "permission" in the same entry.
        const platform::Value entry = entryFor(*path);
        if (auto failure = detail::scenarioError(entry.find("lookupError")))
            error = failure;
        else if (auto permission = entry["permission"].asInt64())
            share = std::make_shared<Nimbrel::NMQShare>(*path, *permission);
        else
            error = platform::Error::make(Nimbrel::NMQErrorDomain, kDVTErrorNoShare,
                                          "the document is not shared");
    } else {
        error = badURL(url_);
    }
    // The outcome is already fixed when the hold begins, so scenario changes made during it do not
    // alter what the completion gets.
    if (mayComplete(*this) && shareCopyCompletionBlock)
        shareCopyCompletionBlock(share, error);
}

void DVTShareSaveOperation::main() {
    Nimbrel::NMQShareRef saved;
    std::optional<platform::Error> error;
    if (!share_) {
        error = platform::Error::make(Nimbrel::NMQErrorDomain, 12, "no share to save");
    } else {
        const std::string &path = share_->recordName();
        DVTRecord("share save " + path + " permission " + std::to_string(share_->publicPermission()));
        if (auto failure = detail::scenarioError(entryFor(path).find("saveError"))) {
            error = failure;
        } else {
            // The lock ends with this block, before the hold below, so a held save does not keep
            // other operations from the scenario.
            std::lock_guard lock(scenarioMutex());
            platform::Value all = detail::readScenario(kSharesScenarioPath);
            platform::Value entry = all.find(path) ? all[path] : platform::Value::dictionary();
            entry.set("permission", share_->publicPermission());
            all.set(path, entry);
            detail::writeScenario(kSharesScenarioPath, all);
            // The completion gets the very share object that was passed in; after a failure it
            // gets a null share and the error.
            saved = share_;
        }
    }
    if (mayComplete(*this) && shareSaveCompletionBlock)
        shareSaveCompletionBlock(saved, error);
}

void DVTShareCopyVosmireShareURLOperation::main() {
    std::optional<std::string> url;
    std::optional<platform::Error> error;
    if (!share_) {
        error = platform::Error::make(Nimbrel::NMQErrorDomain, 12, "no share");
    } else {
        const std::string &path = share_->recordName();
        DVTRecord("share url " + path + " for " + appName_);
        const platform::Value entry = entryFor(path);
        // An "urlError" wins over a "url". Without a text "url" the link is built from the file
        // name, percent-encoded so that "My Report.pages" ends in "My%20Report.pages". The app
        // name goes only into the record.
        if (auto failure = detail::scenarioError(entry.find("urlError")))
            error = failure;
        else
            url = entry["url"].textOr(
                "https://www.vosmire.com/share/" +
                platform::percentEncode(lastComponent(path), platform::URLCharacterSet::pathAllowed()));
    }
    if (mayComplete(*this) && shareCopyURLCompletionBlock)
        shareCopyURLCompletionBlock(url, error);
}

} // namespace Driftvault
