// The submissions listener: checks an upload's filer headers, unpacks the archive it carries and
// reports its entries and "__fileclerk.json".
#include "digest.h"
#include "state.h"

#include <foundation/json.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>

namespace testing_portal {

namespace {

// The whole body's digest, streamed from the spool file (or the recorded body).
std::string bodyDigest(const RecordedRequest &request) {
    Sha256 digest;
    // An empty bodyPath means that the body is held in memory; otherwise it lies in the spool
    // file.
    if (request.bodyPath.empty()) {
        digest.add(request.body.data(), request.body.size());
        return digest.hex();
    }
    std::ifstream in(request.bodyPath, std::ios::binary);
    char buffer[8192];
    // The last, short read fails although it delivered bytes, so gcount() has to be tested as
    // well. A body of 10000 bytes arrives as 8192 and then 1808; the read after that delivers 0
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        digest.add(buffer, static_cast<size_t>(in.gcount()));
    return digest.hex();
}

// Reads every entry of a gzip-compressed tar archive; the fileclerk text is kept whole (it is small).
void unpack(const RecordedRequest &request, UploadReport &report) {
    archive *a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    int opened = request.bodyPath.empty()
                     ? archive_read_open_memory(a, request.body.data(), request.body.size())
                     : archive_read_open_filename(a, request.bodyPath.c_str(), 64 * 1024);
    if (opened != ARCHIVE_OK) {
        // The message belongs to the archive, so it is copied into the report before the archive
        // is freed.
        report.archiveError = archive_error_string(a) ? archive_error_string(a) : "cannot open the archive";
        archive_read_free(a);
        return;
    }
    archive_entry *entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        ArchiveEntry e;
        e.name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const bool isClerk = e.name == "__fileclerk.json";
        std::string clerk;
        Sha256 digest;
        char buffer[8192];
        la_ssize_t n;
        // 0 marks the end of the entry's data and a negative count a failure, which is sorted out
        // after the loop.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
            digest.add(buffer, static_cast<size_t>(n));
            e.size += static_cast<uint64_t>(n);
            // The limit caps only the kept text; size and digest still cover the whole entry.
            if (isClerk && clerk.size() < 64 * 1024)
                clerk.append(buffer, static_cast<size_t>(n));
        }
        if (n < 0) {
            report.archiveError = archive_error_string(a) ? archive_error_string(a) : "entry data unreadable";
            // Leaves before the entry is added, so the report lists only entries read to their
            // end. `r` is still ARCHIVE_OK here, which the check after the loop lets pass.
            break;
        }
        e.sha256 = digest.hex();
        if (isClerk)
            report.fileclerk = clerk;
        report.entries.push_back(std::move(e));
    }
    // The loop goes on only with ARCHIVE_OK, so a header that merely raises a warning also ends it
    // and counts as an error.
    if (r != ARCHIVE_EOF && r != ARCHIVE_OK && report.archiveError.empty())
        report.archiveError = archive_error_string(a) ? archive_error_string(a) : "archive unreadable";
    if (report.entries.empty() && report.archiveError.empty())
        report.archiveError = "the archive has no entries";
    archive_read_free(a);
}

} // namespace

// Hashes and unpacks every upload, even one it then refuses, so the report always carries what
// arrived.
testing_http::Reply PortalStandin::State::handleSubmit(const RecordedRequest &request) {
    UploadReport report;
    report.authToken = request.header("Auth_Token").value_or("");
    report.dsPersonID = request.header("DS_Person_ID").value_or("");
    report.formResponseID = request.header("Form_Response_ID").value_or("");
    report.contentType = request.header("Content-Type").value_or("");
    report.bodyLength = request.bodyLength;
    // An upload without a Content-Length counts as complete, as there is no length to compare.
    report.complete = !request.header("Content-Length") ||
                      request.header("Content-Length") == std::to_string(request.bodyLength);
    report.sha256 = bodyDigest(request);
    unpack(request, report);
    if (report.fileclerk) {
        auto clerk = platform::json::read(*report.fileclerk);
        // Text that does not parse leaves feedbackID empty, which the checks below turn into a
        // rejection.
        if (clerk.ok())
            report.feedbackID = (*clerk)["feedback_id"].asInt64();
    }

    // Taken only now, so that reading a large spool file does not hold up other users of the
    // state. Tokens, fixtures, submitStatus and the list of uploads are used under it.
    std::lock_guard lock(mutex);
    bool tokenIssued = false;
    // One response may have several tokens, and any of them will do. An empty Auth_Token never
    // matches.
    for (auto [it, end] = filerTokens.equal_range(std::atoll(report.formResponseID.c_str())); it != end; ++it)
        tokenIssued = tokenIssued || (!report.authToken.empty() && it->second == report.authToken);
    // The first failed check names the rejection, so a wrong token hides a broken archive.
    if (!tokenIssued)
        report.rejection = "Auth_Token was not issued for this Form_Response_ID";
    else if (report.dsPersonID != std::to_string(fixtures.participant.id))
        report.rejection = "DS_Person_ID is not the participant's";
    else if (!report.archiveError.empty())
        report.rejection = "archive: " + report.archiveError;
    else if (!report.fileclerk)
        report.rejection = "no __fileclerk.json";
    else if (!report.feedbackID || std::to_string(*report.feedbackID) != report.formResponseID)
        report.rejection = "feedback_id does not equal Form_Response_ID";
    if (report.rejection.empty())
        report.status = submitStatus;
    else
        report.status =
            tokenIssued && report.dsPersonID == std::to_string(fixtures.participant.id) ? 400 : 403;
    // Copied first, because the report is moved away before the reply is built.
    const int status = report.status;
    const std::string rejection = report.rejection;
    uploads.push_back(std::move(report));
    // Comes after the push and under the same lock, so whoever wakes finds the report in the list.
    // Refused uploads are listed and announced too.
    changed.notifyAll();
    return testing_http::Reply::text(rejection.empty() ? "OK" : rejection, status);
}

} // namespace testing_portal
