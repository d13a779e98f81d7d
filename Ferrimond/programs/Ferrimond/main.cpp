// Ferrimond: the crash copier at either end of the paired link; the first argument picks the mode.
#include <Ferrimond/modes.h>

#include <xpc/service.h>

int main(int argc, char **argv) {
    platform::xpc::Service::checkIn();
    return ferrimond::runMode(std::vector<std::string>(argv + 1, argv + argc));
}
