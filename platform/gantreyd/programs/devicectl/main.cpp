// devicectl: the device tool (see gantreyd/device_control.h).
#include <gantreyd/device_control.h>

#include <iostream>

int main(int argc, char **argv) {
    return gantreyd::devicectl::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
