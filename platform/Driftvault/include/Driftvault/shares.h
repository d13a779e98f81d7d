// Share operations of the cloud-documents framework: looking up, creating and saving a document's
// share and fetching its link, each answered per document from the scenario
// "/var/db/driftvault/shares.plist" (a dictionary from the document's device path to):
//   "permission"   integer 1-3: the document has a share with that public permission (absent: it has
//                  none, and a lookup fails with code 20)
//   "lookupError", "createError", "saveError", "urlError"   error dictionaries ({"domain", "code",
//                  "description", "underlying"}): that call fails with it
//   "url"          text: the share's link (default "https://www.vosmire.com/share/<document name>")
//
// Invariants: every call is recorded (Driftvault/record.h); each operation's completion runs once, on
// the operation's own thread, unless the operation was cancelled first (then never); tests can hold
// every completion until they release it (Driftvault/testing.h). A save writes the share's permission
// back into the scenario.
#pragma once

#include <Nimbrel/share.h>

#include <dispatch/operation_queue.h>
#include <foundation/error.h>

#include <functional>
#include <optional>
#include <string>

namespace Driftvault {

inline constexpr const char *kSharesScenarioPath = "/var/db/driftvault/shares.plist";
inline constexpr int64_t kDVTErrorNoShare = 20;

using ShareCompletion = std::function<void(Nimbrel::NMQShareRef, std::optional<platform::Error>)>;
using URLCompletion = std::function<void(std::optional<std::string>, std::optional<platform::Error>)>;

class DVTShareCopyOperation : public platform::Operation {
public:
    explicit DVTShareCopyOperation(std::string documentURL) : url_(std::move(documentURL)) {}
    ShareCompletion shareCopyCompletionBlock;
    void main() override;

private:
    std::string url_;
};

class DVTShareSaveOperation : public platform::Operation {
public:
    explicit DVTShareSaveOperation(Nimbrel::NMQShareRef share) : share_(std::move(share)) {}
    ShareCompletion shareSaveCompletionBlock;
    void main() override;

private:
    Nimbrel::NMQShareRef share_;
};

class DVTShareCopyVosmireShareURLOperation : public platform::Operation {
public:
    DVTShareCopyVosmireShareURLOperation(Nimbrel::NMQShareRef share, std::string appName)
        : share_(std::move(share)), appName_(std::move(appName)) {}
    URLCompletion shareCopyURLCompletionBlock;
    void main() override;

private:
    Nimbrel::NMQShareRef share_;
    std::string appName_;
};

// A new share (public permission 1) for a document that has none, or nothing with the error.
Nimbrel::NMQShareRef DVTSharingCreateShareForDocumentAtURL(const std::string &documentURL,
                                                           std::optional<platform::Error> *error);

} // namespace Driftvault
