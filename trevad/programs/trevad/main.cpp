// trevad: the key-rolling daemon. With arguments the mount-time run, without the run-time daemon.
#include <TrevadShared/daemon.h>

int main(int argc, char **argv) { return trevad::trevadMain(argc, argv); }
