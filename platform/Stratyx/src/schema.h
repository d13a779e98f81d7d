// How the model maps onto tables. Every identifier in generated SQL comes from here, and every name
// here comes from a validated model.
//
// Layout: one table per entity with "Z_PK" as its row id, one column per attribute and per to-one
// (the destination row, NULL for none). A to-many whose inverse is a to-one is read through that
// to-one's column on the destination table; when it is ordered, the destination also has a
// "Z_ORD_<to-one>" column with the member's position. Any other to-many has a join table
// "Z_<Entity>:<relationship>" (Z_OWNER, Z_TARGET, Z_ORD). Table "Z_METADATA" keeps the store UUID.
#pragma once

#include <Stratyx/model.h>

#include <string>
#include <vector>

namespace Stratyx::detail {

enum class RelationshipStorage { ToOneColumn, ToManyThroughInverse, ToManyJoinTable };

struct RelationshipMap {
    RelationshipStorage storage = RelationshipStorage::ToOneColumn;
    int destinationEntity = -1;
    int inverse = -1;        // index in the destination's relationships, or -1
    std::string column;      // ToOneColumn: quoted column on this entity's table
    std::string orderColumn; // ToOneColumn whose inverse is an ordered to-many: quoted position column
    std::string joinTable;   // ToManyJoinTable: quoted table name
};

struct EntityMap {
    std::string table;                          // quoted
    std::vector<std::string> attributeColumns;  // quoted, by attribute index
    std::vector<RelationshipMap> relationships; // by relationship index
    std::vector<int> toOnes;                    // indexes of the to-one relationships, in column order
    // "t0.Z_PK, <attribute columns>, <to-one columns>", and the insert of the same columns (no Z_PK)
    // followed by the position column of each to-one that has one, in to-one order.
    std::string selectList;
    std::string insertSQL;
};

class Schema {
public:
    explicit Schema(const ManagedObjectModel &model);

    const ManagedObjectModel &model() const { return model_; }
    const EntityMap &entity(int index) const { return entities_[static_cast<size_t>(index)]; }
    const EntityDescription &description(int index) const {
        return model_.entities()[static_cast<size_t>(index)];
    }
    int entityIndex(std::string_view name) const { return model_.entityIndex(name); }

    std::vector<std::string> createStatements() const;

private:
    const ManagedObjectModel &model_;
    std::vector<EntityMap> entities_;
};

std::string quoted(std::string_view identifier);

} // namespace Stratyx::detail
