// Table layout and the statements that create it.
#include "schema.h"

namespace Stratyx::detail {

// Turns a model into quoted identifiers and ready SQL texts. The constructor does this once,
// building one entry per entity in model order, so the model's entity, attribute and relationship
// indexes also index the vectors here. While doing so it picks a storage for each relationship,
// and createStatements() later reads those choices back to emit tables and indexes. The model is
// held by reference, so it must outlive the Schema.
std::string quoted(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 2);
    out.push_back('"');
    out.append(identifier);
    out.push_back('"');
    return out;
}

namespace {

// Date shares REAL with Double, and Archived shares BLOB with Binary, so a stored value alone does
// not tell its attribute type; the model has to.
const char *columnType(AttributeType type) {
    switch (type) {
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date:
        return "REAL";
    case AttributeType::String:
        return "TEXT";
    case AttributeType::Binary:
    case AttributeType::Archived:
        return "BLOB";
    }
    return "BLOB";
}

} // namespace

Schema::Schema(const ManagedObjectModel &model) : model_(model) {
    for (const auto &entity : model.entities()) {
        EntityMap map;
        map.table = quoted(entity.name());
        for (const auto &a : entity.attributes())
            map.attributeColumns.push_back(quoted(a.name));
        for (const auto &r : entity.relationships()) {
            RelationshipMap rel;
            // The index is used at once to look up the destination, so every relationship must
            // name an entity of this model.
            rel.destinationEntity = model.entityIndex(r.destinationEntity);
            const EntityDescription &destination =
                model.entities()[static_cast<size_t>(rel.destinationEntity)];
            rel.inverse = r.inverseName.empty() ? -1 : destination.relationshipIndex(r.inverseName);
            const RelationshipDescription *inverse =
                rel.inverse < 0 ? nullptr : &destination.relationships()[static_cast<size_t>(rel.inverse)];
            if (!r.toMany) {
                rel.storage = RelationshipStorage::ToOneColumn;
                rel.column = quoted(r.name);
                // A member row has at most one owner through this to-one, so its position fits
                // beside it: a to-one "folder" with an ordered inverse gets "Z_ORD_folder".
                if (inverse && inverse->toMany && inverse->ordered)
                    rel.orderColumn = quoted("Z_ORD_" + r.name);
            } else if (inverse && !inverse->toMany) {
                rel.storage = RelationshipStorage::ToManyThroughInverse;
            } else {
                // Reached by a to-many with no inverse or with a to-many inverse. In the second
                // case each side names its own table.
                rel.storage = RelationshipStorage::ToManyJoinTable;
                rel.joinTable = quoted("Z_" + entity.name() + ":" + r.name);
            }
            // The size before the push is the index this relationship is about to get.
            if (!r.toMany)
                map.toOnes.push_back(static_cast<int>(map.relationships.size()));
            map.relationships.push_back(std::move(rel));
        }
        // The select list is finished before position columns join `columns`, so reads never
        // return them. Column 0 is the row id, attribute i is column i + 1, and the to-ones follow
        // the attributes.
        std::vector<std::string> columns = map.attributeColumns;
        for (int r : map.toOnes)
            columns.push_back(map.relationships[static_cast<size_t>(r)].column);
        map.selectList = "t0.\"Z_PK\"";
        for (const auto &column : columns)
            map.selectList += ", t0." + column;
        // An insert also writes the positions in ordered to-manys of its to-ones.
        for (int r : map.toOnes)
            if (const auto &order = map.relationships[static_cast<size_t>(r)].orderColumn; !order.empty())
                columns.push_back(order);
        // Two attributes and one to-one with a position give "?, ?, ?, ?": parameters 1 and 2 are
        // the attributes, 3 the destination, 4 the position.
        std::string placeholders;
        std::string names;
        for (size_t i = 0; i < columns.size(); ++i) {
            names += (i ? ", " : "") + columns[i];
            placeholders += i ? ", ?" : "?";
        }
        // SQL allows no empty column list. Either form omits "Z_PK", so SQLite assigns the row id.
        map.insertSQL = columns.empty()
                            ? "INSERT INTO " + map.table + " DEFAULT VALUES"
                            : "INSERT INTO " + map.table + " (" + names + ") VALUES (" + placeholders + ")";
        entities_.push_back(std::move(map));
    }
}

// Only returns texts; the caller runs them in this order, where each table comes before its
// indexes.
std::vector<std::string> Schema::createStatements() const {
    std::vector<std::string> out;
    out.push_back("CREATE TABLE \"Z_METADATA\" (\"Z_KEY\" TEXT PRIMARY KEY, \"Z_VALUE\")");
    for (size_t e = 0; e < entities_.size(); ++e) {
        const EntityMap &map = entities_[e];
        const EntityDescription &entity = model_.entities()[e];
        std::string sql = "CREATE TABLE " + map.table + " (\"Z_PK\" INTEGER PRIMARY KEY";
        for (size_t a = 0; a < map.attributeColumns.size(); ++a)
            sql += ", " + map.attributeColumns[a] + " " + columnType(entity.attributes()[a].type);
        for (const auto &rel : map.relationships) {
            if (rel.storage != RelationshipStorage::ToOneColumn)
                continue;
            sql += ", " + rel.column + " INTEGER";
            if (!rel.orderColumn.empty())
                sql += ", " + rel.orderColumn + " INTEGER";
        }
        sql += ")";
        out.push_back(std::move(sql));
        for (size_t r = 0; r < map.relationships.size(); ++r) {
            const RelationshipMap &rel = map.relationships[r];
            // Index names share one namespace across the database, so the entity name is part of
            // them.
            const std::string name = entity.name() + ":" + entity.relationships()[r].name;
            // This index finds the members of a to-many that is read through its inverse without
            // scanning the table.
            if (rel.storage == RelationshipStorage::ToOneColumn)
                out.push_back("CREATE INDEX " + quoted("Z_I:" + name) + " ON " + map.table + " (" +
                              rel.column + ")");
            if (rel.storage == RelationshipStorage::ToManyJoinTable) {
                out.push_back(
                    "CREATE TABLE " + rel.joinTable +
                    " (\"Z_OWNER\" INTEGER NOT NULL, \"Z_TARGET\" INTEGER NOT NULL, \"Z_ORD\" INTEGER)");
                out.push_back("CREATE INDEX " + quoted("Z_I:" + name) + " ON " + rel.joinTable +
                              " (\"Z_OWNER\")");
                // A second index on the target lets rows be found from either end.
                out.push_back("CREATE INDEX " + quoted("Z_J:" + name) + " ON " + rel.joinTable +
                              " (\"Z_TARGET\")");
            }
        }
    }
    return out;
}

} // namespace Stratyx::detail
