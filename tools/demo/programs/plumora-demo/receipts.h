// What the stand-ins kept of the report at the end of the road: the portal's record of the
// response and the archive the submissions host received, each printed and checked against what
// the road did.
#pragma once

#include "answers.h"
#include "transcript.h"

#include <testing/portal/portal_standin.h>

#include <string>
#include <vector>

class Receipts {
public:
    Receipts(Transcript &transcript, testing_portal::PortalStandin &portal, DemoForm form);
    // The portal's record: every answer, "is_complete" and "used_filer"; the conditional question
    // answered, the file-zone answer naming the attached files, complete with the filer.
    bool readPortalRecord();
    // The received archive: its entries with their SHA-256, "__fileclerk.json", and each attached
    // file as the extension wrote it.
    bool readReceivedArchive();
    // Folders the extensions' files are read from for that comparison, beside the temporary one
    // (where the system-log extension writes).
    void alsoCompareIn(std::vector<std::string> folders) { sourceFolders_ = std::move(folders); }
    const std::string &problem() const { return problem_; }

private:
    bool fail(std::string problem);
    void say(const std::string &text) { transcript_.line(text); }

    Transcript &transcript_;
    testing_portal::PortalStandin &portal_;
    DemoForm form_;
    std::vector<std::string> attachedNames_; // the file-zone answer's values
    std::vector<std::string> sourceFolders_;
    std::string problem_;
};
