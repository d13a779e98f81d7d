// Tumbrill: the share-link forwarding application, started for its launch service when the platform
// opens a share link.
#include <Tumbrill/app_delegate.h>

int main() { return Tumbrill::TumbrillMain(); }
