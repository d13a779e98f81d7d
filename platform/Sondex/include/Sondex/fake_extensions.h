// Scripted fake extensions, for tests and the demo. Each fake writes its items as files in its own
// folder, "/var/mobile/Library/Sondex/<identifier>", when asked, and answers as scripted: after a
// delay on the platform clock, on the main or a global queue, never, or twice. It records the
// parameters of every request.
//
// The device file "/Library/Sondex/FakeExtensions.json" describes fakes as
//   {"extensions": {"<identifier>": {"items": [{"name": "a.log", "size": 100},
//                                              {"name": "l", "symlink": "/etc/passwd"},
//                                              {"name": "gone", "missing": true}],
//                                    "delay": 0.5, "queue": "main" | "global",
//                                    "neverAnswers": false, "answersTwice": false}}}
#pragma once

#include <Sondex/extension.h>

#include <foundation/clock.h>
#include <foundation/result.h>

#include <map>

struct SDQFakeItem {
    std::string name;
    uint64_t size = 0;
    std::optional<std::string> symlink; // a link to this target instead of a file
    bool missing = false;               // handed back, but never written
};

struct SDQFakeScript {
    std::vector<SDQFakeItem> items;
    platform::Duration delay{};
    bool answerOnMain = false;
    bool neverAnswers = false;
    bool answersTwice = false;
};

class SDQFakeLauncher : public SDQExtensionLauncher {
public:
    void script(const std::string &identifier, SDQFakeScript script);
    // Fakes from a description as the device file holds it.
    static platform::Result<std::shared_ptr<SDQFakeLauncher>> fromJSON(const platform::Value &description);
    static constexpr const char *kDeviceFile = "/Library/Sondex/FakeExtensions.json";

    // The parameters of every request made of `identifier`, in order.
    std::vector<platform::Value> parameters(const std::string &identifier) const;
    // The folder a fake writes its items into.
    static std::string folderFor(const std::string &identifier);

    bool provides(const std::string &identifier) const override;
    void requestAttachments(const std::string &identifier, const platform::Value &parameters,
                            SDQAttachmentsHandler answer) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, SDQFakeScript> scripts_;
    std::map<std::string, std::vector<platform::Value>> parameters_;
};
