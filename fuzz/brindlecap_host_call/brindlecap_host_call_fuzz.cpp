// Fuzz target for the view service's host calls: the first line is the operation, the rest its
// arguments as JSON (taken as text when they do not parse). Any call, of any shape, is taken or
// ignored without a crash, and the screen stays consistent enough to answer its sections.
#include <Brindlecap/view_service_controller.h>

#include <foundation/json.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t end = input.find('\n');
    const std::string operation = input.substr(0, end);
    const std::string rest = end == std::string::npos ? std::string() : input.substr(end + 1);
    auto parsed = platform::json::read(rest);
    const platform::Value arguments = parsed.ok() ? *parsed : platform::Value(rest);
    auto service = Brindlecap::_UIBrindlecapViewServiceViewController::make();
    service->handleHostCall(operation, arguments);
    (void)service->viewController().sections();
    (void)service->viewController().state();
    return 0;
}
