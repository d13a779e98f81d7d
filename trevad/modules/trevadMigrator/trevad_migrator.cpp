// trevadMigrator: the data-migration plug-in that has the daemon roll the class A and B file keys
// while the migration holds the device. It reports success whatever the command answered.
#include <TrevadShared/control.h>

#include <migration/data_class_migrator.h>

#include <foundation/format.h>
#include <foundation/log.h>

namespace {

class trevadMigrator : public migration::DataClassMigrator {
public:
    std::string dataClassName() const override { return "trevadMigrator"; }
    bool performMigration() override {
        platform::log::toStdout("Starting trevad Migration\n");
        if (const int32_t result = trevad::trevadMigrateFS(); result != 0)
            platform::log::toSystemLog(platform::log::Level::Error, "trevadMigrator",
                                       platform::format("trevad migration ended with %d", result));
        platform::log::toStdout("ENDING trevad Migration\n");
        return true;
    }
    float estimatedDuration() const override { return 60.0f; }
    float migrationProgress() const override { return 0.0f; }
};

} // namespace

extern "C" migration::DataClassMigrator *DataClassMigratorCreate() { return new trevadMigrator; }
