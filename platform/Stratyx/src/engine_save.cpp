// Saving a context: one BEGIN IMMEDIATE transaction that writes inserts, updates, relationship rows
// and deletes, then (only after COMMIT) makes identifiers permanent and clears the change marks.
// Any failure rolls the transaction back and leaves every object as it was.
#include "archive_memo.h"
#include "attribute_values.h"
#include "context_engine.h"
#include "object_id_core.h"

#include <Stratyx/errors.h>
#include <Stratyx/hooks.h>

#include <algorithm>
#include <unordered_map>

namespace Stratyx::detail {

// Writes a context's pending changes to its SQLite store, then brings the objects in memory in
// line with what was stored. save() sorts the held objects into inserted, updated and deleted, and
// has the writer note list positions before any row is written. Inside the transaction the writer
// inserts rows, fills in links whose target had no row yet, updates changed columns, writes list
// members and deletes last. These steps share pendingRow, the row number a new object carries
// between its insert and the commit. The order matters: positions come before inserts, and member
// rows after them.
struct SaveWriter {
    ContextEngine &engine;
    SqliteStore &store;
    const Schema &schema;

    // The position each member of an ordered to-many ends with, by the member's identifier core and
    // its to-one towards the owner: an inserted member writes it with its row, so only members that
    // were already rows need an update of their position.
    struct PositionKey {
        // The core's address is the key because an inserted member has no row number yet when
        // positions are noted.
        const void *member;
        int relationship;
        bool operator==(const PositionKey &) const = default;
    };
    struct PositionHash {
        size_t operator()(const PositionKey &k) const {
            return std::hash<const void *>()(k.member) ^ static_cast<size_t>(k.relationship);
        }
    };
    std::unordered_map<PositionKey, int64_t, PositionHash> positions;
    // Inserted rows archive a value the row before held only once (the objects stay unchanged
    // while the save runs).
    ArchiveMemo archives;

    // Notes the positions writeMembers(object, all) writes, in the same order (a later one wins).
    void notePositions(ManagedObject &object, bool all) {
        ObjectState &s = ContextEngine::state(object);
        const EntityMap &map = schema.entity(s.entityIndex);
        for (size_t r = 0; r < s.relationships.size(); ++r) {
            const RelationshipSlot &slot = s.relationships[r];
            const RelationshipMap &rel = map.relationships[r];
            // A list that was never loaded has unknown members, so it is passed over. The test
            // must select the same lists as writeMembers, or an inserted member would end up with
            // no position or a wrong one.
            if (!slot.loaded || !(all || slot.changed) ||
                rel.storage != RelationshipStorage::ToManyThroughInverse ||
                !s.entity->relationships()[r].ordered)
                continue;
            // The position is the index in the list, counted from 0 over old and new members
            // alike.
            for (size_t i = 0; i < slot.ids.size(); ++i)
                positions[{slot.ids[i].core().get(), rel.inverse}] = static_cast<int64_t>(i);
        }
    }
    // Gives the permanent row, else the one assigned earlier in this save, else 0 for an object
    // whose insert has not run yet. Callers have to treat 0 as "no row".
    static int64_t rowOf(const ManagedObjectID &id) {
        if (int64_t row = id.row())
            return row;
        return id.core()->pendingRow;
    }

    // Both an empty to-one and a target without a row give an empty value, so 0 is never written
    // as a link.
    SqlValue link(const ObjectState &s, int relationship) const {
        const auto &ids = s.relationships[static_cast<size_t>(relationship)].ids;
        int64_t row = ids.empty() ? 0 : rowOf(ids.front());
        return row ? SqlValue(row) : SqlValue{};
    }

    // Binds an absent value or a number, boolean or date as toColumn() would make its column, without
    // making the column first; false for the other kinds.
    static bool bindScalar(Statement &statement, int index, AttributeType type,
                           const std::optional<platform::Value> &value) {
        // This comes before the switch, so an absent value of any type is bound as null here,
        // including text, bytes and archived attributes.
        if (!value) {
            statement.bindNull(index);
            return true;
        }
        // The value must already be of the kind its attribute type calls for, since the accessors'
        // results are used without a check.
        switch (type) {
        case AttributeType::Boolean:
            statement.bindInteger(index, *value->asBool() ? 1 : 0);
            return true;
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            statement.bindInteger(index, *value->asInt64());
            return true;
        case AttributeType::Double:
            statement.bindReal(index, *value->asDouble());
            return true;
        case AttributeType::Date:
            statement.bindReal(index, value->asDate()->secondsSinceReferenceDate);
            return true;
        default:
            return false;
        }
    }

    // Inserts the object's row with `statement` (the entity's prepared insert, reused row after row).
    platform::Status insert(ManagedObject &object, Statement &statement,
                            std::vector<ManagedObject *> &pendingLinks) {
        // Parameters are bound in the order attributes, to-ones, positions, and the entity's
        // insertSQL has to list its columns the same way. With three attributes and two to-ones,
        // one of which has an order column, they take 1 to 3, 4 and 5, and 6.
        ObjectState &s = ContextEngine::state(object);
        const EntityMap &map = schema.entity(s.entityIndex);
        int index = 1;
        for (size_t a = 0; a < s.attributes.size(); ++a) {
            const auto &value = s.attributes[a];
            const AttributeType type = s.entity->attributes()[a].type;
            // Text and bytes are bound in place: the object keeps them unchanged until the row is written.
            // An archived attribute is always archived, whatever kind of value it holds.
            if (value && value->asText() && type == AttributeType::String)
                statement.bindUnowned(index++, *value->asText());
            else if (value && value->asData() && type == AttributeType::Binary)
                statement.bindUnowned(index++, *value->asData());
            else if (value && type == AttributeType::Archived) {
                // The memo owns these bytes and the statement only points at them, so they must
                // stay in place until run() below.
                PLATFORM_TRY_ASSIGN(const platform::Data *bytes,
                                    archives.bytesFor(s.entity->attributes()[a], *value));
                statement.bindUnowned(index++, *bytes);
            } else if (bindScalar(statement, index, type, value)) {
                ++index;
            } else {
                // Reached only by a present value that none of the branches above took, for
                // example one whose attribute type bindScalar does not handle.
                PLATFORM_TRY_ASSIGN(SqlValue column, toColumn(s.entity->attributes()[a], value));
                statement.bind(index++, column);
            }
        }
        // Set when a to-one has a target that is not inserted yet. If A and B are both new and
        // point at each other, A goes in first with a null link and is marked pending, while B
        // finds A's row at once. writeColumns later fills in A's link. An object pointing at
        // itself is pending too.
        bool pending = false;
        for (int r : map.toOnes) {
            const auto &ids = s.relationships[static_cast<size_t>(r)].ids;
            const int64_t row = ids.empty() ? 0 : rowOf(ids.front());
            pending = pending || (!ids.empty() && row == 0);
            if (row)
                statement.bindInteger(index++, row);
            else
                statement.bindNull(index++);
        }
        // Positions take a second pass because they follow all the to-one columns. A member that
        // no noted list contains gets a null position.
        for (int r : map.toOnes) {
            if (map.relationships[static_cast<size_t>(r)].orderColumn.empty())
                continue;
            auto position = positions.find({s.id.core().get(), r});
            if (position == positions.end())
                statement.bindNull(index++);
            else
                statement.bindInteger(index++, position->second);
        }
        // The result is kept aside so that the statement is rewound even when the insert failed.
        platform::Status ran = statement.run();
        statement.rewind(); // the next row binds every parameter again
        PLATFORM_TRY(ran);
        // Has to be read before another insert runs on this connection, as SQLite remembers just
        // the latest row. From here on rowOf() resolves this object for the rows written after it.
        s.id.core()->pendingRow = store.lastInsertRow();
        if (pending)
            pendingLinks.push_back(&object);
        return {};
    }

    // Two columns a and b give "SET a = ?, b = ?", with the values bound as 1 and 2 and the row as
    // 3. The columns must not be empty and must match the values one for one.
    platform::Status update(const std::string &table, const std::vector<std::string> &columns,
                            const std::vector<SqlValue> &values, int64_t row, bool &found) {
        std::string sql = "UPDATE " + table + " SET ";
        for (size_t i = 0; i < columns.size(); ++i)
            sql += (i ? ", " : "") + columns[i] + " = ?";
        PLATFORM_TRY_ASSIGN(Statement statement, store.prepare(sql + " WHERE \"Z_PK\" = ?"));
        for (size_t i = 0; i < values.size(); ++i)
            statement.bind(static_cast<int>(i + 1), values[i]);
        statement.bind(static_cast<int>(values.size() + 1), row);
        PLATFORM_TRY(statement.run());
        // SQLite counts a matched row even if its new values equal the old ones, so a count of
        // zero means that the row is gone.
        found = store.changes() > 0;
        return {};
    }

    // Stands in for update() when there is no column to write, so that a row removed elsewhere is
    // still noticed.
    platform::Status exists(const std::string &table, int64_t row, bool &found) {
        PLATFORM_TRY_ASSIGN(Statement statement,
                            store.prepare("SELECT 1 FROM " + table + " WHERE \"Z_PK\" = ?"));
        statement.bind(1, row);
        PLATFORM_TRY_ASSIGN(found, statement.step());
        return {};
    }

    // Writes changed attributes and to-ones; `onlyLinks` writes just the to-ones (after inserts).
    platform::Status writeColumns(ManagedObject &object, bool onlyLinks, bool &found) {
        // Columns and values are pushed in pairs, which keeps them aligned for update(). With
        // onlyLinks the change marks are ignored and all to-ones are written again, as those bound
        // during the insert simply get the same row once more.
        ObjectState &s = ContextEngine::state(object);
        const EntityMap &map = schema.entity(s.entityIndex);
        std::vector<std::string> columns;
        std::vector<SqlValue> values;
        for (size_t a = 0; !onlyLinks && a < s.attributes.size(); ++a)
            if (s.attributeChanged[a]) {
                columns.push_back(map.attributeColumns[a]);
                PLATFORM_TRY_ASSIGN(SqlValue column, toColumn(s.entity->attributes()[a], s.attributes[a]));
                values.push_back(std::move(column));
            }
        for (int r : map.toOnes)
            if (onlyLinks || s.relationships[static_cast<size_t>(r)].changed) {
                columns.push_back(map.relationships[static_cast<size_t>(r)].column);
                values.push_back(link(s, r));
            }
        int64_t row = rowOf(s.id);
        // Happens when, say, only a to-many changed: its contents are stored elsewhere, but the
        // owner's row must still exist.
        if (columns.empty())
            return exists(map.table, row, found);
        return update(map.table, columns, values, row, found);
    }

    // Positions of an ordered to-many and the rows of a join table.
    platform::Status writeMembers(ManagedObject &object, bool all) {
        // Runs after all inserts, so that rowOf() gives a row for new owners and new members too.
        // `all` is for inserted owners, whose loaded lists are written whether marked as changed
        // or not.
        ObjectState &s = ContextEngine::state(object);
        const EntityMap &map = schema.entity(s.entityIndex);
        int64_t owner = rowOf(s.id);
        for (size_t r = 0; r < s.relationships.size(); ++r) {
            const RelationshipSlot &slot = s.relationships[r];
            const RelationshipMap &rel = map.relationships[r];
            if (!slot.loaded || !(all || slot.changed))
                continue;
            if (rel.storage == RelationshipStorage::ToManyThroughInverse &&
                s.entity->relationships()[r].ordered) {
                // The position is stored in the member's own table, in the order column that
                // belongs to its to-one back to the owner.
                const EntityMap &destination = schema.entity(rel.destinationEntity);
                const std::string &order =
                    destination.relationships[static_cast<size_t>(rel.inverse)].orderColumn;
                for (size_t i = 0; i < slot.ids.size(); ++i) {
                    // row() stays 0 until after the commit, which is how members inserted by this
                    // save are recognised. For a list of row 7, a new object and row 9, the
                    // updates write 0 to row 7 and 2 to row 9, while the new object already has 1
                    // from its insert.
                    if (slot.ids[i].row() == 0)
                        continue; // inserted by this save, with its position
                    bool found = false;
                    PLATFORM_TRY(update(destination.table, {order}, {static_cast<int64_t>(i)},
                                        rowOf(slot.ids[i]), found));
                }
            }
            if (rel.storage != RelationshipStorage::ToManyJoinTable)
                continue;
            // The owner's join rows are replaced as a whole rather than compared, so removals and
            // reordering need no handling of their own. An empty list ends with just this delete.
            PLATFORM_TRY_ASSIGN(Statement clear,
                                store.prepare("DELETE FROM " + rel.joinTable + " WHERE \"Z_OWNER\" = ?"));
            clear.bind(1, owner);
            PLATFORM_TRY(clear.run());
            for (size_t i = 0; i < slot.ids.size(); ++i) {
                PLATFORM_TRY_ASSIGN(
                    Statement add, store.prepare("INSERT INTO " + rel.joinTable +
                                                 " (\"Z_OWNER\", \"Z_TARGET\", \"Z_ORD\") VALUES (?, ?, ?)"));
                add.bind(1, owner);
                add.bind(2, rowOf(slot.ids[i]));
                // The index is stored whether or not the relationship is ordered.
                add.bind(3, static_cast<int64_t>(i));
                PLATFORM_TRY(add.run());
            }
        }
        return {};
    }

    // Uses the permanent row directly, because save() puts only objects that are not marked as
    // inserted on the delete list.
    platform::Status erase(ManagedObject &object) {
        ObjectState &s = ContextEngine::state(object);
        const EntityMap &map = schema.entity(s.entityIndex);
        int64_t row = s.id.row();
        auto run = [&](const std::string &sql) -> platform::Status {
            PLATFORM_TRY_ASSIGN(Statement statement, store.prepare(sql));
            statement.bind(1, row);
            return statement.run();
        };
        PLATFORM_TRY(run("DELETE FROM " + map.table + " WHERE \"Z_PK\" = ?"));
        for (const auto &rel : map.relationships)
            if (rel.storage == RelationshipStorage::ToManyJoinTable)
                PLATFORM_TRY(run("DELETE FROM " + rel.joinTable + " WHERE \"Z_OWNER\" = ?"));
        // Other objects may list this one as a member, so the join tables of all entities that
        // point at its entity are cleared of it as well. Otherwise they would keep rows with a
        // target that no longer exists.
        const auto &entities = schema.model().entities();
        for (size_t e = 0; e < entities.size(); ++e)
            for (const auto &rel : schema.entity(static_cast<int>(e)).relationships)
                if (rel.storage == RelationshipStorage::ToManyJoinTable &&
                    rel.destinationEntity == s.entityIndex)
                    PLATFORM_TRY(run("DELETE FROM " + rel.joinTable + " WHERE \"Z_TARGET\" = ?"));
        return {};
    }
};

platform::Result<SaveChanges> ContextEngine::save() {
    checkQueue();
    PLATFORM_TRY(storeReady());
    // Entities whose objects write more than their row: ordered positions or join-table rows. Only
    // their objects are visited again after the inserts; a large import touches each object as few
    // times as it can.
    const Schema &map = schema();
    std::vector<bool> writesMembers(registered_.size(), false);
    for (size_t e = 0; e < writesMembers.size(); ++e)
        for (size_t r = 0; r < map.entity(static_cast<int>(e)).relationships.size(); ++r) {
            const RelationshipMap &rel = map.entity(static_cast<int>(e)).relationships[r];
            writesMembers[e] = writesMembers[e] || rel.storage == RelationshipStorage::ToManyJoinTable ||
                               (rel.storage == RelationshipStorage::ToManyThroughInverse &&
                                map.description(static_cast<int>(e)).relationships()[r].ordered);
        }
    std::vector<ManagedObject::Ref> inserted, updated, deleted;
    // Plain pointers are enough here, since the inserted and updated lists hold a reference to the
    // same objects until save() returns.
    std::vector<ManagedObject *> insertedOwners, updatedOwners; // of entities that write members
    std::vector<size_t> insertedPerEntity(registered_.size());
    inserted.reserve(held_.size());
    for (const auto &object : held_) {
        const ObjectState &s = state(*object);
        const auto entity = static_cast<size_t>(s.entityIndex);
        // Deletion outranks value changes: a stored object that was edited and then deleted is
        // only deleted, with no update first.
        if (s.inserted && !s.deleted) {
            inserted.push_back(object);
            ++insertedPerEntity[entity];
            if (writesMembers[entity])
                insertedOwners.push_back(object.get());
        } else if (s.deleted && !s.inserted) {
            deleted.push_back(object);
        } else if (s.hasValueChanges()) {
            updated.push_back(object);
            if (writesMembers[entity])
                updatedOwners.push_back(object.get());
        }
    }
    // With nothing to write, no transaction is opened and no did-save is called.
    if (inserted.empty() && updated.empty() && deleted.empty())
        return SaveChanges{};
    // A deleted object tells its did-save what it last held, so its row is read before it goes.
    for (const auto &object : deleted)
        ensureLoaded(*object);
    // Asked before the transaction begins, so a failure here leaves nothing to roll back.
    for (const auto &hooks : coordinator_->hooks())
        if (auto code = hooks->saveFailure())
            return sqliteError(*code, "injected save failure");
    // Inserts in the order they were made, so rows follow creation order. The held list keeps that
    // order unless an object left it from the middle.
    if (!heldInCreationOrder_) {
        auto created = [](const ManagedObject &object) { return object.objectID().core()->tempNumber; };
        // The numbers are copied out next to the references so that sorting does not visit each
        // object again and again. Objects numbered 5, 2 and 9 are inserted as 2, 5, 9.
        std::vector<std::pair<uint64_t, ManagedObject::Ref>> creationOrder;
        creationOrder.reserve(inserted.size());
        for (auto &object : inserted)
            creationOrder.emplace_back(created(*object), std::move(object));
        std::sort(creationOrder.begin(), creationOrder.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (size_t i = 0; i < creationOrder.size(); ++i)
            inserted[i] = std::move(creationOrder[i].second);
        // Owners are put in the same creation order, as the last list written decides a position
        // that two lists claim.
        std::sort(insertedOwners.begin(), insertedOwners.end(),
                  [&](const ManagedObject *a, const ManagedObject *b) { return created(*a) < created(*b); });
    }

    SqliteStore &db = *store();
    SaveWriter writer{*this, db, map, {}, {}};
    // Must be complete before the first insert, which looks its positions up. Inserted owners come
    // before updated ones, just as in the writeMembers calls below, so both agree on which
    // position wins.
    for (auto *object : insertedOwners)
        writer.notePositions(*object, true);
    for (auto *object : updatedOwners)
        writer.notePositions(*object, false);
    {
        // Held from BEGIN to COMMIT or ROLLBACK, so that other users of this mutex cannot slip
        // statements in between or disturb the last insert row and the change count. It is
        // released before any did-save runs.
        std::lock_guard lock(db.mutex());
        // IMMEDIATE takes SQLite's write lock up front, so a busy database fails here, before any
        // object has been given a pending row.
        PLATFORM_TRY(db.exec("BEGIN IMMEDIATE"));
        // The lambda gathers every early return into one result, leaving a single place that rolls
        // back. Its prepared statements are also gone by then.
        platform::Status written = [&]() -> platform::Status {
            std::vector<ManagedObject *> pendingLinks;
            // One slot per entity, filled when the first object of that entity comes up, so a
            // thousand rows of one entity prepare their insert once.
            std::vector<std::optional<Statement>> inserts(map.model().entities().size());
            for (const auto &object : inserted) {
                auto &statement = inserts[static_cast<size_t>(state(*object).entityIndex)];
                if (!statement) {
                    PLATFORM_TRY_ASSIGN(Statement prepared,
                                        db.prepare(map.entity(state(*object).entityIndex).insertSQL));
                    statement.emplace(std::move(prepared));
                }
                PLATFORM_TRY(writer.insert(*object, *statement, pendingLinks));
            }
            bool found = false;
            // `found` is not looked at here, because these rows were inserted moments ago in the
            // same transaction.
            for (auto *object : pendingLinks)
                PLATFORM_TRY(writer.writeColumns(*object, true, found));
            // Updates follow the inserts, so a to-one changed to point at a new object finds its
            // row.
            for (const auto &object : updated) {
                PLATFORM_TRY(writer.writeColumns(*object, false, found));
                // One missing row fails the whole save, and the rows written so far are rolled
                // back with it.
                if (!found)
                    return platform::Error::make(
                        kStratyxErrorDomain, kMergeConflictError,
                        "Could not merge changes: " + object->objectID().URIRepresentation() +
                            " was deleted by another context.");
            }
            for (auto *object : insertedOwners)
                PLATFORM_TRY(writer.writeMembers(*object, true));
            for (auto *object : updatedOwners)
                PLATFORM_TRY(writer.writeMembers(*object, false));
            // Deletes come last, so a join row just written towards a deleted object is removed as
            // well.
            for (const auto &object : deleted)
                PLATFORM_TRY(writer.erase(*object));
            // A failed commit takes the same path as any other failed step.
            return db.exec("COMMIT");
        }();
        if (!written.ok()) {
            (void)db.exec("ROLLBACK");
            // A number left behind would make rowOf() report a row that was rolled back, and a
            // later save could link to it. Objects not reached yet already have 0.
            for (const auto &object : inserted)
                object->objectID().core()->pendingRow = 0;
            return std::move(written).error();
        }
    }

    SaveChanges changes;
    changes.inserted.reserve(inserted.size());
    // Makes room once per entity instead of growing step by step during a large import.
    for (size_t e = 0; e < registered_.size(); ++e)
        registered_[e].reserve(registered_[e].size() + insertedPerEntity[e]);
    // Only the marks are reset, while the values and member lists stay as they are. A later save
    // then writes just what changes from here on.
    auto clearMarks = [](ObjectState &s) {
        s.attributeChanged.assign(s.attributeChanged.size(), false);
        for (auto &slot : s.relationships)
            slot.changed = false;
    };
    for (const auto &object : inserted) {
        // From now on found by its row.
        ObjectState &s = state(*object);
        forgetInserted(*object);
        // The exchange resets pendingRow, so row() alone answers from now on. The release store
        // lets a thread that reads the row with acquire order also see what was written before it.
        // The row must be set before registerObject, which files the object under it.
        s.id.core()->row.store(std::exchange(s.id.core()->pendingRow, 0), std::memory_order_release);
        registerObject(object);
        s.inserted = false;
        clearMarks(s);
        changes.inserted.push_back(s.id);
    }
    for (const auto &object : updated) {
        clearMarks(state(*object));
        changes.updated.push_back(object->objectID());
    }
    // All deleted objects get their did-save before the first one is detached, so each still has
    // its engine during the call.
    for (const auto &object : deleted)
        object->didSave();
    for (const auto &object : deleted) {
        unregister(*object);
        // A deleted object may outlive the save in someone's hands, and must no longer point at
        // the engine.
        state(*object).engine = nullptr;
        changes.deleted.push_back(object->objectID());
    }
    letGoOfAll();
    // The two lists still hold the objects after they were let go above. Marks were cleared
    // earlier, so a change made inside a did-save is marked afresh and not wiped by this save.
    for (const auto *list : {&inserted, &updated})
        for (const auto &object : *list)
            object->didSave();
    return changes;
}

} // namespace Stratyx::detail
