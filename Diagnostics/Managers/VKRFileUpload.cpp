// A result file's raw upload to "results/<test>/data/<name>", with its session, device, sequence,
// digest and size fields. The file is the engine's only copy of the result, so it goes only once
// the server's envelope confirmed it.
#include "VKRConnectionErrors.h"
#include "VKRConnectionManager.h"
#include "VKRLogging.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/format.h>

namespace Diagnostics {
namespace {

// One path segment that names a file: not empty, ".", "..", and free of "/" and NUL.
bool isFileNameSegment(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A header field's value may not end the field early.
bool isFieldValue(std::string_view value) {
    // Read as unsigned so that the bytes of a non-ASCII character (0x80 and up) pass; as signed
    // chars they would be negative and fail the < 0x20 test.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Takes "/" and ";" out of the allowed set, so the name stays one plain segment: "a;b" becomes
// "a%3Bb".
std::string pathSegment(std::string_view text) {
    return platform::percentEncode(text, platform::URLCharacterSet::pathAllowed().removing("/;"));
}

} // namespace

// Completion gets nullopt once the server confirmed the file, else an error whose code tells an
// upload that was not attempted from one that was not confirmed. The file stays in place on each
// failing path.
void VKRConnectionManager::sendFilenamed(const std::string &path, const std::string &fileSequence,
                                         const std::string &totalFiles,
                                         const std::optional<int64_t> &testIdentifier,
                                         const std::string &dataIdentifier, const std::string &deviceId,
                                         UploadCompletion completion) {
    // Captures by reference, so it may be used only during this call and before completion is
    // moved into the reply handler below. The closure it delivers holds its own copies, and
    // completion goes through the transport's deliver instead of being called directly.
    auto notAttempted = [&](const std::string &why) {
        VKRLogf(kVKRLogError, "Failed sending file %@. %@", path, why);
        transport()->deliver(
            [completion, why] { completion(VKRConnectionError(VKRConnectionUploadNotAttemptedError, why)); });
    };
    // A test identifier is refused only when absent; 0 is accepted.
    if (path.empty() || fileSequence.empty() || totalFiles.empty() || !testIdentifier ||
        !isFileNameSegment(dataIdentifier) || deviceId.empty())
        return notAttempted("The upload's arguments are incomplete or not a file name");
    if (!isFieldValue(fileSequence) || !isFieldValue(totalFiles) || !isFieldValue(deviceId))
        return notAttempted("The upload's header values hold control characters");

    auto base = getServerBaseURL();
    if (!base.ok())
        return notAttempted(base.error().localizedDescription());
    std::string text = base->absoluteString();
    // The base may come with or without its final slash; without this the last part of the base
    // would run into "results".
    if (!text.ends_with("/"))
        text += "/";
    text += "results/" + std::to_string(*testIdentifier) + "/data/" + pathSegment(dataIdentifier);
    auto request = platform::net::URLRequest::fromString(text);
    auto hostFile = platform::device::hostPath(path);
    auto digest = getFileMD5(path);
    if (!request || !hostFile.ok() || !digest)
        return notAttempted(!request ? "No request can be made for " + text : "The file has no digest");

    // Unreadable attributes do not stop the upload; the size field then says 0.
    const auto attributes = platform::files::attributes(path);
    request->setHTTPMethod("POST");
    request->setHTTPShouldHandleCookies(false);
    if (auto session = sessionIdStr())
        request->setValue(*session, VKRDiagnosticSessionIDKey);
    request->setValue(deviceId, "Diagnostic-Device-ID");
    request->setValue(fileSequence, "RQT-file-sequence");
    request->setValue(totalFiles, "RQT-total-files");
    request->setValue(*digest, "RQT-file-MD5");
    request->setValue(
        platform::format("%llu", attributes.ok() ? static_cast<unsigned long long>(attributes->size) : 0ULL),
        "RQT-file-size");
    request->setValue("application/octet-stream", "Content-Type");
    // The body is handed over as a file, so the file must stay in place until the reply; the
    // handler below removes it only after success.
    request->setHTTPBodyFile(*hostFile);

    sendRequestForReply(
        std::move(*request),
        [path, completion = std::move(completion)](VKRReply reply) {
            // No HTTP answer came, so the caller gets the underlying error unchanged.
            if (reply.kind == VKRReplyKind::TransportError || reply.kind == VKRReplyKind::NoHTTPResponse) {
                VKRLogf(kVKRLogError, "Failed sending file %@. %@", path, reply.error);
                return completion(reply.error);
            }
            // Any other kind short of success becomes one general error, and the file is kept.
            if (reply.kind != VKRReplyKind::Success) {
                auto error = VKRConnectionError(VKRConnectionUploadNotConfirmedError,
                                                "The server did not confirm the file");
                VKRLogf(kVKRLogError, "Failed sending file %@. %@", path, error);
                return completion(error);
            }
            // Removed before completion runs, so the caller no longer finds the file there. A
            // failed removal is only logged: the server has the file, and completion still reports
            // success.
            if (auto removed = platform::files::removeItem(path); !removed.ok())
                VKRLogf(kVKRLogError, "Failed removing sent file %@. %@", path, removed.error());
            VKRLogf(kVKRLogInfo, "[File] < %@", reply.reply);
            completion(std::nullopt);
        },
        deviceId);
}

} // namespace Diagnostics
