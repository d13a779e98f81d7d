// Row and member reads.
#include "row_io.h"

#include "attribute_values.h"
#include "match_cache.h"

#include <algorithm>
#include <iterator>

namespace Stratyx::detail {

namespace {

// Decodes the current result row by position: the key, then the attributes in description order,
// then the to-ones in the map's order. The map's selectList must name its columns in that same
// order.
platform::Result<Row> rowFrom(const Schema &schema, int entity, const Statement &statement) {
    const EntityMap &map = schema.entity(entity);
    const EntityDescription &description = schema.description(entity);
    Row row;
    row.pk = statement.columnInt(0);
    // Indexed by relationship and not by result column, so to-many entries keep their 0. With four
    // relationships of which 1 and 3 are to-ones, only places 1 and 3 are filled.
    row.toOnes.assign(map.relationships.size(), 0);
    row.attributes.reserve(description.attributes().size());
    int column = 1;
    for (const auto &attribute : description.attributes()) {
        PLATFORM_TRY_ASSIGN(auto value, fromColumn(attribute, statement.column(column++)));
        row.attributes.push_back(std::move(value));
    }
    for (int r : map.toOnes) {
        // A nil link is stored as 0, the value that also marks a missing row in identifiers.
        row.toOnes[static_cast<size_t>(r)] = statement.columnIsNull(column) ? 0 : statement.columnInt(column);
        ++column;
    }
    return row;
}

} // namespace

// Reads one row by key. A key that is not in the table gives an empty optional and not an error.
platform::Result<std::optional<Row>> readRow(SqliteStore &store, int entity, int64_t pk) {
    const EntityMap &map = store.schema().entity(entity);
    PLATFORM_TRY_ASSIGN(Statement statement, store.prepare("SELECT " + map.selectList + " FROM " + map.table +
                                                           " t0 WHERE t0.\"Z_PK\" = ?"));
    statement.bind(1, pk);
    PLATFORM_TRY_ASSIGN(bool found, statement.step());
    if (!found)
        return std::optional<Row>();
    PLATFORM_TRY_ASSIGN(Row row, rowFrom(store.schema(), entity, statement));
    return std::optional<Row>(std::move(row));
}

// Returns the matching rows in key order, leaving out those in skip, which must be sorted
// ascending. With matches 2, 3, 5, 7 and skip 3, 7 it returns rows 2 and 5, while matched receives
// all four keys.
platform::Result<std::vector<Row>> selectRows(SqliteStore &store, int entity,
                                              const CompiledCondition &condition,
                                              const std::vector<int64_t> &skip,
                                              std::vector<int64_t> *matched) {
    const EntityMap &map = store.schema().entity(entity);
    PLATFORM_TRY_ASSIGN(Statement statement,
                        store.prepare("SELECT " + map.selectList + " FROM " + map.table + " t0 WHERE " +
                                      condition.sql + " ORDER BY t0.\"Z_PK\""));
    // SQL parameters are numbered from 1 and the vector from 0.
    for (size_t i = 0; i < condition.binds.size(); ++i)
        statement.bind(static_cast<int>(i + 1), condition.binds[i]);
    std::vector<Row> rows;
    auto skipped = skip.begin();
    for (;;) {
        PLATFORM_TRY_ASSIGN(bool more, statement.step());
        if (!more)
            break;
        const int64_t pk = statement.columnInt(0);
        // Recorded before the skip test, so the list describes the condition alone and can serve a
        // later call with another skip list.
        if (matched)
            matched->push_back(pk);
        // Both sequences ascend, so this cursor only moves forward and passes over skipped keys
        // that do not match. Without the ORDER BY it could run past a key that is still to come.
        while (skipped != skip.end() && *skipped < pk)
            ++skipped;
        // Leaves before rowFrom, so a skipped row costs no decoding.
        if (skipped != skip.end() && *skipped == pk)
            continue;
        PLATFORM_TRY_ASSIGN(Row row, rowFrom(store.schema(), entity, statement));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Answers from the remembered keys when few rows are still needed, and otherwise runs the full
// query and remembers its keys. The same version is used for the lookup and for storing.
platform::Result<std::vector<Row>> readMatches(SqliteStore &store, int entity,
                                               const CompiledCondition &condition,
                                               const std::vector<int64_t> &skip) {
    PLATFORM_TRY_ASSIGN(DataVersion version, store.dataVersion());
    if (const std::vector<int64_t> *known = store.matches().find(version, entity, condition)) {
        std::vector<int64_t> missing;
        // set_difference needs both inputs sorted. The remembered keys are, since they come from
        // selectRows in key order, and skip must be as well.
        std::set_difference(known->begin(), known->end(), skip.begin(), skip.end(),
                            std::back_inserter(missing));
        // A point read per missing row beats a pass over the table only while they are few.
        if (missing.size() <= known->size() / 8) {
            // The division rounds down: 80 known keys allow up to 10 point reads, while fewer than
            // 8 take this path only when nothing is missing.
            std::vector<Row> rows;
            rows.reserve(missing.size());
            for (int64_t pk : missing) {
                PLATFORM_TRY_ASSIGN(std::optional<Row> row, readRow(store, entity, pk));
                // A remembered key whose row is no longer found is left out without an error.
                if (row)
                    rows.push_back(std::move(*row));
            }
            return rows;
        }
    }
    std::vector<int64_t> matched;
    PLATFORM_TRY_ASSIGN(std::vector<Row> rows, selectRows(store, entity, condition, skip, &matched));
    // Placed after the query so that only a complete list of keys is remembered. A failed read
    // returns before this line.
    store.matches().remember(version, entity, condition, std::move(matched));
    return rows;
}

// Returns the members' keys in their stored order, without reading the member rows. An owner with
// no members gives an empty list.
platform::Result<std::vector<int64_t>> readMembers(SqliteStore &store, int entity, int relationship,
                                                   int64_t owner) {
    const Schema &schema = store.schema();
    const RelationshipMap &rel = schema.entity(entity).relationships[static_cast<size_t>(relationship)];
    const EntityMap &destination = schema.entity(rel.destinationEntity);
    std::string sql;
    if (rel.storage == RelationshipStorage::ToManyThroughInverse) {
        const RelationshipMap &inverse = destination.relationships[static_cast<size_t>(rel.inverse)];
        // The order column is optional, so it is added only when the inverse has one. The key
        // comes last to settle ties, which keeps the order the same from one read to the next.
        sql = "SELECT \"Z_PK\" FROM " + destination.table + " WHERE " + inverse.column + " = ? ORDER BY " +
              (inverse.orderColumn.empty() ? "" : inverse.orderColumn + ", ") + "\"Z_PK\"";
    } else {
        // The join table keeps its own position for each pair, and rowid decides between pairs
        // with equal positions.
        sql =
            "SELECT \"Z_TARGET\" FROM " + rel.joinTable + " WHERE \"Z_OWNER\" = ? ORDER BY \"Z_ORD\", rowid";
    }
    PLATFORM_TRY_ASSIGN(Statement statement, store.prepare(sql));
    statement.bind(1, owner);
    std::vector<int64_t> members;
    for (;;) {
        PLATFORM_TRY_ASSIGN(bool more, statement.step());
        if (!more)
            break;
        members.push_back(statement.columnInt(0));
    }
    return members;
}

} // namespace Stratyx::detail
