// What the editor's child screens (the text answer editor and the choice picker) tell the editor:
// an answer they changed, or the attachment rows changing.
#pragma once

#include <memory>

class PLRQuestion;

class PLRBugFormChildViewControllerDelegate {
public:
    virtual ~PLRBugFormChildViewControllerDelegate() = default;
    virtual void answerDidChangeForQuestion(const std::shared_ptr<PLRQuestion> &question) = 0;
    virtual void attachedFilesDidChange() = 0;
};
