// cnybegin: the paired-sync daemon's begin of one activity service, with default options; prints
// the activity's progress, its end of sending and the answer (MapsApp/maps_app.h).
//
//   cnybegin SERVICE
#include <MapsApp/maps_app.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cnybegin SERVICE\n");
        return 2;
    }
    return mapsapp::begin(argv[1], stdout);
}
