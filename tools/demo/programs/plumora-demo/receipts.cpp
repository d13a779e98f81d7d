/*
 * Compares what the portal and the submissions host kept of a submitted report with what the demo
 * sent. readPortalRecord must run first: it fills attachedNames_ from the file-zone answer, and
 * readReceivedArchive looks for those names among the archive's entries; with that list empty, no
 * log would be compared. Both work on the last upload in the portal's list and leave the reason
 * for a failure in problem_.
 */
#include "receipts.h"

#include "device_setup.h"

#include <testing/signon/codec.h>

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/json.h>
#include <foundation/path.h>

#include <algorithm>
#include <charconv>

using platform::Value;

namespace {

std::string shown(const Value &value) {
    auto written = platform::json::write(value);
    return written.ok() ? *written : "?";
}

} // namespace

Receipts::Receipts(Transcript &transcript, testing_portal::PortalStandin &portal, DemoForm form)
    : transcript_(transcript), portal_(portal), form_(std::move(form)) {}

bool Receipts::fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

bool Receipts::readPortalRecord() {
    // The response is the one the upload named.
    auto uploads = portal_.uploads();
    // from_chars leaves this at 0 when the text does not start with a number or the number does
    // not fit, so the lookup below then asks for response 0.
    int64_t responseID = 0;
    if (!uploads.empty()) {
        const std::string &named = uploads.back().formResponseID;
        std::from_chars(named.data(), named.data() + named.size(), responseID);
    }
    auto state = portal_.response(responseID);
    if (!state)
        return fail("the portal does not know the response");
    Value conditionalValues, fileZoneValues;
    for (const auto &[id, answer] : state->answers) {
        say(platform::format("answer %d (question %d): %@", id, answer.questionID, shown(answer.values)));
        if (answer.questionID == form_.conditionalQuestionID)
            conditionalValues = answer.values;
        if (answer.questionID == form_.fileZoneQuestionID)
            fileZoneValues = answer.values;
    }
    say(platform::format("\"is_complete\": %@, \"used_filer\": %@", state->isComplete ? "true" : "false",
                         state->usedFiler ? "true" : "false"));
    // A Value no answer was copied into is not an array, so a question missing from the record
    // fails here just like an empty answer.
    if (!conditionalValues.isArray() || conditionalValues.size() == 0)
        return fail("the portal holds no answer to the conditional question");
    if (const auto *names = fileZoneValues.asArray())
        for (const auto &name : *names)
            if (name.asText())
                attachedNames_.push_back(*name.asText());
    if (attachedNames_.empty())
        return fail("the file-zone answer names no attached file");
    if (!state->isComplete || !state->usedFiler)
        return fail("the response is not complete with the filer");
    return true;
}

bool Receipts::readReceivedArchive() {
    auto uploads = portal_.uploads();
    if (uploads.empty())
        return fail("the submissions host received nothing");
    const auto &upload = uploads.back();
    if (!upload.rejection.empty() || !upload.archiveError.empty())
        return fail("the upload was refused: " + upload.rejection + upload.archiveError);
    for (const auto &entry : upload.entries)
        say(platform::format("entry %@  %d bytes  sha256 %@", entry.name, static_cast<int64_t>(entry.size),
                             entry.sha256));
    say(platform::format("archive sha256 %@  %d bytes", upload.sha256,
                         static_cast<int64_t>(upload.bodyLength)));
    // Matches on the last path component, so the folder an entry sits in does not matter:
    // "logs/a.txt" is found as "a.txt". The first match wins.
    auto entryNamed = [&](const std::string &name) {
        return std::find_if(upload.entries.begin(), upload.entries.end(),
                            [&](const testing_portal::ArchiveEntry &e) {
                                return platform::lastPathComponent(e.name) == name;
                            });
    };
    if (entryNamed("__fileclerk.json") == upload.entries.end())
        return fail("the archive holds no \"__fileclerk.json\"");
    // Each gathered log arrives as the extension wrote it.
    for (const auto &name : attachedNames_) {
        auto entry = entryNamed(name);
        if (entry == upload.entries.end())
            return fail("the archive lacks " + name);
        // The temporary folder comes first and is always present, which makes folders.front()
        // valid even when alsoCompareIn was never called. The search stops at the first folder
        // where the file can be read.
        std::vector<std::string> folders{platform::files::temporaryFolder()};
        folders.insert(folders.end(), sourceFolders_.begin(), sourceFolders_.end());
        auto written = platform::files::readFile(folders.front() + "/" + name);
        for (size_t i = 1; i < folders.size() && !written.ok(); ++i)
            written = platform::files::readFile(folders[i] + "/" + name);
        // The ok() test must stay first, since written is dereferenced for the digest. A file
        // found in none of the folders ends with the same message as one whose digest differs.
        if (!written.ok() ||
            testing_signon::codec::sha256Hex(std::string(written->begin(), written->end())) != entry->sha256)
            return fail(name + " in the archive differs from the extension's file");
    }
    return true;
}
