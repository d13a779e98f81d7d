// What the application delegate tells the bug-form editor it presents: the form of a new response,
// or the draft or response to open. The editor of the scene "PLRBugFormStack" answers it.
#pragma once

#include <memory>

class PLRBugForm;
class PLRFormResponse;

class PLRBugFormSeeding {
public:
    virtual ~PLRBugFormSeeding() = default;
    virtual void setSeedBugForm(const std::shared_ptr<PLRBugForm> &form) = 0;
    virtual void setSeedFormResponse(const std::shared_ptr<PLRFormResponse> &response) = 0;
};
