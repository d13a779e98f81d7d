// Tumbrill: the share-link forwarding application, started for its launch service when the platform
// opens a share link. "Tumbrill --registry-record" prints the entry its installation gives the
// application registry (an XML property list: its identifier, under it its executable, the
// share-link scheme and its launch service) and exits, for whoever installs it into a device.
#include <Tumbrill/app_delegate.h>

#include <foundation/plist.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--registry-record") == 0) {
        auto xml = platform::plist::write(
            platform::Value::dictionary({{Tumbrill::kApplicationIdentifier, Tumbrill::registryRecord()}}),
            platform::plist::Format::XML);
        if (!xml.ok())
            return 1;
        std::fwrite(xml->data(), 1, xml->size(), stdout);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: Tumbrill [--registry-record]\n");
        return 2;
    }
    return Tumbrill::TumbrillMain();
}
