// A tasking body. Input: the bytes of a body as the phone hands them on. A task that verifies holds
// entries that pass the entry check; verifying never reaches the tasking agent.
#include <Ferrimond/ota_task.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The body's copy goes to "/tmp" of a device root of the fuzzer's own.
    static const bool rooted = [] {
        const std::string root = (std::filesystem::temp_directory_path() / "ferrimond-tasking-fuzz").string();
        std::filesystem::create_directories(root + "/tmp");
        ::setenv("DEVICE_ROOT", root.c_str(), 1);
        return true;
    }();
    (void)rooted;
    ferrimond::OTATask task(platform::Data(data, data + size), "T", ferrimond::kTaskTypeKov,
                            std::string("digest"));
    if (task.isValid() && task.verifiedTask() &&
        !ferrimond::OTATask::taskConfigStructureIsValid(&*task.verifiedTask()))
        std::abort();
    if (size == 0 && task.isValid())
        std::abort(); // an empty body is valid only as the removal "-1"
    return 0;
}
