// The record of one archive upload that the submission pipeline keeps.
//
// Invariant: once a save that deletes the record has committed (directly or by its response's
// cascade), its archive and the submission folder beside it are removed; a failed save removes
// nothing.
#pragma once

#include <Stratyx/managed_object.h>

#include <foundation/url.h>

#include <optional>

class PLRFormResponse;

class PLRUploadTask : public Stratyx::ManagedObject {
public:
    static std::string entityName() { return "UploadTask"; }

    int64_t taskState() const;
    void setTaskState(int64_t state);
    std::optional<platform::URL> fileURL() const;
    void setFileURL(const std::optional<platform::URL> &url);
    std::shared_ptr<PLRFormResponse> formResponse() const;

    void didSave() override;
};
