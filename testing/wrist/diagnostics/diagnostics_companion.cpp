/*
 * Plays the wrist's end of a diagnostics conversation, with a behaviour dictionary deciding what
 * is answered and when. start() registers a State as the service's delegate; each incoming message
 * is recorded, given an answer by answerTo() and a mode by behaviourFor(), and then delivered at
 * once or after a delay. The public send calls use the same two sending methods without waiting
 * for a message. The mutex guards the records and the last session, while the behaviour is set
 * before registration and only read afterwards.
 */
#include <WristPeer/diagnostics_companion.h>

#include <dispatch/queue.h>

#include <foundation/files.h>
#include <foundation/path.h>

#include <mutex>

namespace wrist {

using platform::Value;

// Kept apart from the companion so that a delayed answer can hold it by shared pointer and still
// run after the companion is gone.
struct DiagnosticsCompanion::State : tellis::TellisServiceDelegate,
                                     std::enable_shared_from_this<DiagnosticsCompanion::State> {
    std::shared_ptr<tellis::TellisService> service;
    Value behaviour;
    mutable std::mutex mutex;
    std::vector<Value> records;
    std::string lastSession;

    void send(Value message) {
        std::string identifier;
        platform::Error error;
        (void)service->sendMessage(message, {tellis::TellisDefaultPairedDevice}, 300, Value::dictionary(),
                                   &identifier, &error);
    }

    void sendFile(const std::string &name, size_t bytes, const std::string &session) {
        // Names the phone must refuse ("", ".", "..") are kept here under a plain name.
        const bool plain =
            !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
        // Only the stored path is changed; the metadata carries the name as given. For "../x" the
        // bytes go to "unnamed" in the files folder while "fileName" still says "../x".
        const std::string path =
            platform::appendingPathComponent(kDiagnosticsFilesFolder, plain ? name : "unnamed");
        (void)platform::files::createFolder(kDiagnosticsFilesFolder);
        (void)platform::files::writeAtomically(path, platform::Data(bytes, 'w'));
        std::string identifier;
        platform::Error error;
        (void)service->sendResourceAtURL(
            path, Value::dictionary({{"TellisSession", session}, {"fileName", name}}),
            {tellis::TellisDefaultPairedDevice}, 300, Value::dictionary(), &identifier, &error);
    }

    // The answer to one message, or none.
    std::optional<Value> answerTo(const Value &message) const {
        // The answer starts as an echo of the message's name, which is all an unfamiliar name gets
        // back. A message without a name gets no answer.
        const std::string name = message["messageName"].textOr();
        Value answer = Value::dictionary({{"messageName", name}});
        if (name == "profile") {
            answer.set("profile", behaviour["profile"].isDictionary()
                                      ? behaviour["profile"]
                                      : Value::dictionary({{"deviceType", "Watch5,2"}}));
        } else if (name == "runTest") {
            // Tests are keyed by text, so a "testId" of 7 looks up "7" and a missing one looks up
            // "0".
            const std::string id = std::to_string(message["testId"].asInt64().value_or(0));
            const Value test = behaviour["tests"][id];
            // A test the behaviour does not describe passes.
            Value results =
                test["results"].isDictionary() ? test["results"] : Value::dictionary({{"status", "passed"}});
            // This only names the file. Its bytes are written and sent when a "sendFile" message
            // asks for it, and for a plain name this path is the one sendFile() writes to.
            if (const Value *file = test.find("file"))
                results.set("resultsFilename", platform::appendingPathComponent(kDiagnosticsFilesFolder,
                                                                                (*file)["name"].textOr()));
            // Replaces the echo: the reply to "runTest" is named "testCompleted".
            answer = Value::dictionary({{"messageName", "testCompleted"}, {"results", results}});
        } else if (name == "updateUI") {
            answer.set("updateUICommand", message["updateUICommand"]);
        } else if (name.empty()) {
            return std::nullopt;
        }
        return answer;
    }

    // The named behaviour for a message ("updateUI:<command>" before "updateUI").
    Value behaviourFor(const Value &message) const {
        // The key with the command is tried first, so "updateUI:show" wins over "updateUI". A
        // message without a command looks for "profile:" and then "profile". With neither found,
        // the empty dictionary leads to mode "now".
        const std::string name = message["messageName"].textOr();
        const Value &answers = behaviour["answers"];
        if (const Value *own = answers.find(name + ":" + message["updateUICommand"].textOr()))
            return *own;
        if (const Value *own = answers.find(name))
            return *own;
        return Value::dictionary();
    }

    // The file a "sendFile" or a test's result names, and its size.
    std::optional<size_t> fileBytes(const std::string &name) const {
        // The "files" entry wins over a test's file of the same name. For a name found in neither,
        // the caller falls back to 16 bytes.
        if (const Value *bytes = behaviour["files"].find(name))
            return static_cast<size_t>(bytes->asInt64().value_or(0));
        if (const auto *tests = behaviour["tests"].asDictionary())
            for (const auto &[id, test] : *tests)
                if (test["file"]["name"].textOr() == name)
                    return static_cast<size_t>(test["file"]["bytes"].asInt64().value_or(0));
        return std::nullopt;
    }

    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &, const Value &message,
                         const std::string &, const tellis::TellisMessageContext &) override {
        const std::string session = message["TellisSession"].textOr();
        {
            // Recorded before any answer is chosen, so messages that are never answered are in the
            // records too. The lock ends here and is not held while sending.
            std::lock_guard lock(mutex);
            records.push_back(message);
            lastSession = session;
        }
        auto answer = answerTo(message);
        if (!answer)
            return;
        const Value how = behaviourFor(message);
        const std::string mode = how["mode"].textOr("now");
        if (mode == "never")
            return;
        // The session comes from this message, not from lastSession, so a late answer still
        // matches its own request when newer messages have come in.
        answer->set("TellisSession", mode == "wrongSession" ? std::string("WRONG-SESSION") : session);
        const std::string fileName = message["fileName"].textOr();
        const bool sendsFile = message["messageName"].textOr() == "sendFile";
        auto self = shared_from_this();
        // Everything is captured by value, since the message reference is not valid any more when
        // a late answer runs.
        auto deliver = [self, answer = *answer, mode, sendsFile, fileName, session] {
            self->send(answer);
            if (mode == "twice")
                self->send(answer);
            // The mode shapes only the answer: with "twice" the file still goes out once, and with
            // "wrongSession" it still carries the right session.
            if (sendsFile)
                self->sendFile(fileName, self->fileBytes(fileName).value_or(16), session);
        };
        // Without "seconds" a late answer waits 61 seconds. It runs on the global queue, so
        // answers to later messages can overtake it.
        if (mode == "late")
            platform::Queue::global()->asyncAfter(
                std::chrono::duration_cast<platform::Duration>(
                    std::chrono::duration<double>(how["seconds"].asDouble().value_or(61))),
                deliver);
        else
            deliver();
    }
};

std::shared_ptr<DiagnosticsCompanion>
DiagnosticsCompanion::start(std::shared_ptr<tellis::TellisService> service, Value behaviour) {
    auto state = std::make_shared<State>();
    state->service = std::move(service);
    // Anything but a dictionary counts as no behaviour, so messages get their default answers at
    // once.
    state->behaviour = behaviour.isDictionary() ? std::move(behaviour) : Value::dictionary();
    // Registered last, because messages may arrive from here on and need the service and behaviour
    // in place.
    state->service->addDelegate(state, platform::Queue::serial("wrist.diagnostics.companion"));
    return std::make_shared<DiagnosticsCompanion>(state);
}

// Stops new messages from reaching the state; an answer already delayed holds the state itself and
// is still sent.
DiagnosticsCompanion::~DiagnosticsCompanion() { state_->service->removeDelegate(state_.get()); }

// Returns a copy made under the lock, so the caller can go through it while more messages arrive.
std::vector<Value> DiagnosticsCompanion::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::string DiagnosticsCompanion::lastSession() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastSession;
}

void DiagnosticsCompanion::sendMessage(Value message, const std::string *session) {
    // A null pointer means the last session, while a pointer to an empty string stamps an empty
    // one. The same holds for sendFile() below.
    message.set("TellisSession", session ? *session : lastSession());
    state_->send(std::move(message));
}

void DiagnosticsCompanion::sendFile(const std::string &name, size_t bytes, const std::string *session) {
    state_->sendFile(name, bytes, session ? *session : lastSession());
}

} // namespace wrist
