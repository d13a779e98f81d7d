// Fuzz target: bytes → JSON → project import (one object or an array) → save → whether every
// question is asked in every response, and every response's file requirements. Nothing may crash,
// hang or leak whatever the portal sends.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/model.h>
#include <PlumoraData/project.h>

#include <foundation/json.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// One scratch folder per run, removed when the process ends.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        // mkdtemp writes the final name over the X's in place, so path then names the folder that
        // was made.
        path = (std::filesystem::temp_directory_path() / "portal_import_fuzz.XXXXXX").string();
        if (!mkdtemp(path.data()))
            std::abort();
    }
    ~ScratchFolder() {
        // With an error code to fill, a failed removal is not thrown out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The folder is made on the first call and shared by all later inputs of the process.
const std::string &storeFolder() {
    static const ScratchFolder folder;
    return folder.path;
}

// Must run on the context's queue, which the caller's performAndWait sees to.
void exercise(Stratyx::ManagedObjectContext &context, const platform::Value &json) {
    if (json.isArray())
        (void)PLRManagedFeedbackObject::importArray<PLRProject>(json, context);
    else
        (void)PLRManagedFeedbackObject::importObject<PLRProject>(json, context);
    // A failed save is an accepted outcome and ends this input.
    if (!context.save())
        return;
    auto responses = context.executeFetchRequest(Stratyx::FetchRequest{"FormResponse"});
    auto questions = context.executeFetchRequest(Stratyx::FetchRequest{"Question"});
    if (!responses.ok() || !questions.ok())
        return;
    // Pairs each response with every fetched question, whichever form it came from: 3 responses
    // and 4 questions make 12 checks. The static casts are unchecked and rely on the entity names
    // fetched above.
    for (const auto &r : *responses) {
        auto response = std::static_pointer_cast<PLRFormResponse>(r);
        for (const auto &q : *questions)
            (void)response->isAnswerExpectedForQuestion(*std::static_pointer_cast<PLRQuestion>(q));
        (void)response->fileRequirements();
        (void)response->answersDictionary();
        (void)response->itemSubtitle();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto json = platform::json::read(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!json.ok())
        return 0;
    std::string path = storeFolder() + "/Feedback.sqlite";
    std::filesystem::remove(path);
    {
        // The inner block drops the local references to coordinator and context before the store's
        // files are removed.
        auto coordinator = PLRFeedbackModel::openStore(path);
        if (!coordinator.ok())
            std::abort();
        auto context = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(*coordinator);
        context->performAndWait([&] { exercise(*context, *json); });
    }
    // The empty suffix is the database itself, the others are SQLite's side files; one left behind
    // could carry state into the next input's store, which reuses the same path.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix);
    return 0;
}
