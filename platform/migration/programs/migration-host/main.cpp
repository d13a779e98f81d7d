// migration-host <module>: loads a data-migration plug-in, runs its migration once and prints what
// it says of itself: "name: ...", "duration: ...", "progress: ...", "result: true|false".
#include <migration/data_class_migrator.h>

#include <dispatch/queue.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: migration-host <module>\n");
        return 2;
    }
    // Plug-ins may deliver work to the main queue while the migration runs.
    platform::Queue::startMainLoopThread();
    auto loaded = migration::loadMigrator(argv[1]);
    if (!loaded.ok()) {
        std::fprintf(stderr, "migration-host: %s\n", loaded.error().description().c_str());
        return 1;
    }
    auto &migrator = *(*loaded)->migrator;
    std::printf("name: %s\n", migrator.dataClassName().c_str());
    std::printf("duration: %.1f\n", static_cast<double>(migrator.estimatedDuration()));
    std::fflush(stdout);
    const bool result = migrator.performMigration();
    std::printf("progress: %.1f\n", static_cast<double>(migrator.migrationProgress()));
    std::printf("result: %s\n", result ? "true" : "false");
    std::fflush(stdout);
    platform::Queue::stopMainLoopThread();
    return 0;
}
