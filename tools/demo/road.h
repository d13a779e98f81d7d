// The main road through the feedback application's libraries, against the stand-ins: sign on, log
// in to the portal, mirror the projects, open the bug form, answer every question, gather the
// files the form asks for through the diagnostic extensions, submit, follow the outbox stages
// until the portal marks the response complete, then read back what the portal and the
// submissions host kept.
//
// Library calls run on the main queue, served by the main-loop thread while the road runs; this
// thread waits on each step's completion, at most kStepLimit per step.
#pragma once

#include "outcome.h"
#include "transcript.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

#include <dispatch/queue.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Road {
public:
    Road(Transcript &transcript, testing_signon::Standin &signon, testing_portal::PortalStandin &portal,
         testing_signon::Account account);
    ~Road();
    // Every step in order; false at the first that did not see what it expected (see problem()).
    bool walk();
    const std::string &problem() const { return problem_; }

private:
    bool signOn();
    bool logIn();
    bool refreshProjects();
    bool openBugForm();
    bool startReport();
    bool answerQuestions();
    bool gatherFiles();
    bool submit();
    bool followOutbox();
    bool readPortalRecord();
    bool readReceivedArchive();

    bool fail(std::string problem);
    template <typename F> static void onMain(F &&f) { platform::Queue::performOnMainAndWait(std::forward<F>(f)); }
    void say(const std::string &text) { transcript_.line(text); }

    Transcript &transcript_;
    testing_signon::Standin &signon_;
    testing_portal::PortalStandin &portal_;
    testing_signon::Account account_;
    std::string problem_;
    StepDeadline deadline_{}; // of the step being walked

    std::optional<std::string> ticket_;
    std::shared_ptr<PLRData> data_;
    std::shared_ptr<PLRProject> project_;
    std::shared_ptr<PLRBugForm> form_;
    std::shared_ptr<PLRFormResponse> response_;
    int64_t responseID_ = 0;
    std::shared_ptr<PLRAttachmentCollector> collector_;
    std::vector<std::string> attachedNames_; // the file-zone answer's values
    bool mainLoopStarted_ = false;
};
