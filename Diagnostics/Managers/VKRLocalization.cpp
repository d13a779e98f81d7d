// The session's strings table: "assets/strings" into "<bundle>/Base.lproj/Localizable.strings".
// The caller waits at most 5 s; a later download still lands. The table is written atomically, so
// the screens read the old folder's absence or the whole new table, never part of one.
#include "VKRConnectionManager.h"
#include "VKRLogging.h"

#include <dispatch/semaphore.h>

#include <foundation/files.h>

namespace Diagnostics {

void VKRConnectionManager::saveLocalizationToBundleURL(const platform::URL &bundle) {
    std::string root = bundle.filePath().value_or(bundle.path());
    while (root.size() > 1 && root.ends_with("/"))
        root.pop_back();
    const std::string folder = root + "/Base.lproj";
    if (auto removed = platform::files::removeItem(folder); !removed.ok())
        VKRLogf(kVKRLogInfo, "Couldn't remove localization bundle: %@", removed.error());
    if (auto made = platform::files::createFolder(folder); !made.ok())
        VKRLogf(kVKRLogWarning, "Localization bundle: %@", made.error().localizedDescription());
    const std::string destination = folder + "/Localizable.strings";

    auto base = getServerBaseURL();
    if (!base.ok()) {
        VKRLogf(kVKRLogWarning, "Localization bundle: %@", base.error().localizedDescription());
        return;
    }
    platform::net::URLRequest request(
        base->appendingPathComponent("assets").appendingPathComponent("strings"));
    request.setHTTPShouldHandleCookies(false);
    const auto deadline = platform::Clock::deadlineAfter(kVKRStringsWait);
    auto done = std::make_shared<platform::Semaphore>();
    transport()->start(
        std::move(request), {},
        [destination, done](const platform::Data &body,
                            const std::shared_ptr<const platform::net::HTTPURLResponse> &,
                            const std::optional<platform::Error> &error) {
            if (error)
                VKRLogf(kVKRLogWarning, "Localization bundle: %@", error->localizedDescription());
            else if (auto written = platform::files::writeAtomically(destination, body); !written.ok())
                VKRLogf(kVKRLogWarning, "Localization bundle: %@", written.error().localizedDescription());
            done->signal();
        });
    (void)done->waitUntil(deadline);
}

} // namespace Diagnostics
