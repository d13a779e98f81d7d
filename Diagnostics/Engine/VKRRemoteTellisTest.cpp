/*
 * Waits on the relay for the answer and then, when the results name a file, for that file; without
 * a device or a usable answer the test still finishes, with empty results.
 */
#include "VKRRemoteTellisTest.h"

#include "VKRRemoteTellisDevice.h"

#include <foundation/path.h>

namespace Diagnostics {

void VKRRemoteTellisTest::main() {
    auto device = std::dynamic_pointer_cast<VKRRemoteTellisDevice>(this->device());
    auto answer = device ? device->runTest(testID()) : std::nullopt;
    const platform::Value *results = answer ? answer->find("results") : nullptr;
    if (results && results->isDictionary()) {
        platform::Value copy = *results;
        if (const platform::Value *file = copy.find("resultsFilename")) {
            const std::optional<std::string> name =
                file->isText() ? std::optional<std::string>(platform::lastPathComponent(*file->asText()))
                               : std::nullopt;
            // Erased only after the name is copied, because `file` points into this dictionary.
            copy.erase("resultsFilename");
            setResultsFilename(device->getLogFile(name));
        }
        setResults(std::move(copy));
    } else {
        setResults(platform::Value::dictionary());
    }
    finish();
}

} // namespace Diagnostics
