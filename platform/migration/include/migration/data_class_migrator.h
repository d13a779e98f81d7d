// The data-migration host's plug-ins: each module defines the C entry DataClassMigratorCreate, which
// makes its principal class, a DataClassMigrator. The host loads the module, makes the migrator and
// calls performMigration once per migration.
#pragma once

#include <foundation/result.h>

#include <memory>
#include <string>

namespace migration {

class DataClassMigrator {
public:
    virtual ~DataClassMigrator() = default;
    virtual std::string dataClassName() const = 0;
    virtual bool performMigration() = 0;
    virtual float estimatedDuration() const = 0;
    virtual float migrationProgress() const = 0;
};

inline constexpr const char *kDataClassMigratorEntry = "DataClassMigratorCreate";
using DataClassMigratorCreateFunction = DataClassMigrator *(*)();

// A loaded module and the migrator it made (the module stays loaded while the migrator lives).
struct LoadedMigrator {
    std::shared_ptr<void> module;
    std::unique_ptr<DataClassMigrator> migrator;
    ~LoadedMigrator() { migrator.reset(); } // before the module goes
};

platform::Result<std::unique_ptr<LoadedMigrator>> loadMigrator(const std::string &modulePath);

} // namespace migration
