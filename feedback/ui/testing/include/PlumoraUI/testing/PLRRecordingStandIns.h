// Recording stand-ins for what a screen asks of other areas: an application delegate that records
// the editor openings it is asked for, and an editor that records how it was seeded. Tests of one
// area put these where the real ones (built elsewhere) would be.
#pragma once

#include "common/PLRApplicationShell.h"
#include "common/PLRBugFormSeeding.h"

#include <Panelry/application.h>
#include <Panelry/view_controller.h>

#include <memory>
#include <string>
#include <vector>

namespace plr_ui_test {

class RecordingShell : public Panelry::ApplicationDelegate, public PLRApplicationShell {
public:
    void beginFeedbackWithBugForm(const std::shared_ptr<PLRBugForm> &form) override { forms.push_back(form); }
    void beginFeedbackWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) override {
        responses.push_back(response);
    }
    void showSimpleAlertWithErrorTitle(const std::string &title, const std::string &message) override {
        alerts.push_back({title, message});
    }
    void resetRootViewControllers() override { ++resets; }

    std::vector<std::shared_ptr<PLRBugForm>> forms;
    std::vector<std::shared_ptr<PLRFormResponse>> responses;
    std::vector<std::pair<std::string, std::string>> alerts;
    int resets = 0;
};

class RecordingEditor : public Panelry::ViewController, public PLRBugFormSeeding {
public:
    std::string className() const override { return "RecordingEditor"; }
    void setSeedBugForm(const std::shared_ptr<PLRBugForm> &form) override { seedBugForm = form; }
    void setSeedFormResponse(const std::shared_ptr<PLRFormResponse> &response) override {
        seedFormResponse = response;
    }
    std::shared_ptr<PLRBugForm> seedBugForm;
    std::shared_ptr<PLRFormResponse> seedFormResponse;
};

} // namespace plr_ui_test
