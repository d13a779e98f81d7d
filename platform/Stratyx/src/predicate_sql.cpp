// Predicate to SQL.
#include "predicate_sql.h"

#include "attribute_values.h"
#include "comparand.h"
#include "invalid_argument.h"
#include "key_path.h"

namespace Stratyx::detail {

namespace {

constexpr const char *kPK = "\"Z_PK\"";

// Turns a predicate tree into SQL text by recursion, adding bound values to the caller's list as
// it goes. Values are matched to "?" marks by position, so bind() must be called in the order in
// which the marks appear in the finished text.
class Compiler {
public:
    Compiler(const Schema &schema, std::vector<SqlValue> &binds)
        : schema_(schema), model_(schema.model()), binds_(binds) {}

    std::string condition(const Predicate &p, const std::string &alias, int entity) {
        using Op = Predicate::Op;
        switch (p.op()) {
        case Op::True:
            return "1";
        case Op::AllOf:
        case Op::AnyOf: {
            // An empty list has no text to join, so the neutral constant stands in: 1 for AllOf
            // and 0 for AnyOf, as in memory.
            if (p.children().empty())
                return p.op() == Op::AllOf ? "1" : "0";
            std::string sql = "(";
            for (size_t i = 0; i < p.children().size(); ++i) {
                if (i)
                    sql += p.op() == Op::AllOf ? " AND " : " OR ";
                sql += condition(p.children()[i], alias, entity);
            }
            return sql + ")";
        }
        case Op::Not:
            // NOT mirrors the in-memory negation only because each condition yields 0 or 1. A NULL
            // would stay NULL under NOT and drop the row.
            return "(NOT " + condition(p.children().front(), alias, entity) + ")";
        case Op::AnyEq:
            return anyEq(p, alias, entity);
        case Op::CountEq:
            return countEq(p, alias, entity);
        default:
            break;
        }
        auto steps = resolveKeyPath(model_, entity, p.keyPath());
        if (firstToMany(model_, steps) >= 0)
            invalidArgument("key path \"" + p.keyPath() + "\" reaches a to-many: use anyEq or countEq");
        Target target = targetOf(model_, steps.back());
        return compare(p.op(), scalar(alias, steps, 0), target, p.operands());
    }

private:
    // Counts up before use, so the first name is t1 and none clashes with the outer table's t0.
    // Nested subqueries share the counter, which keeps their names apart.
    std::string newAlias() {
        std::string alias = std::to_string(++aliases_);
        return alias.insert(0, 1, 't');
    }

    // Appends the value and returns its placeholder, so both happen together and the value never
    // enters the text.
    std::string bind(SqlValue value) {
        binds_.push_back(std::move(value));
        return "?";
    }

    SqlValue columnValue(const Target &target, const Comparand &c) {
        if (target.attribute) {
            auto column = toColumn(*target.attribute, c.value);
            return column.ok() ? std::move(column).value() : SqlValue{};
        }
        // A temporary record has no row yet, so no stored link can name it.
        return c.record.isTemporaryID() ? SqlValue(int64_t{-1}) : SqlValue(c.record.row());
    }

    // The value at steps[from..] read from `alias` (a row of steps[from].entity).
    std::string scalar(const std::string &alias, const std::vector<PathStep> &steps, size_t from) {
        // Each to-one before the last step adds a nested subquery: a to-one followed by an
        // attribute gives (SELECT t1.column FROM table t1 WHERE t1."Z_PK" = t0.link). A NULL link
        // finds no row, so the whole expression is NULL, which is nil.
        const PathStep &step = steps[from];
        const EntityMap &map = schema_.entity(step.entity);
        if (step.attribute >= 0)
            return alias + "." + map.attributeColumns[static_cast<size_t>(step.attribute)];
        const RelationshipMap &rel = map.relationships[static_cast<size_t>(step.relationship)];
        std::string link = alias + "." + rel.column;
        // A path that ends in a to-one compares the stored link itself and needs no subquery on
        // the destination table.
        if (from + 1 == steps.size())
            return link;
        std::string next = newAlias();
        return "(SELECT " + scalar(next, steps, from + 1) + " FROM " +
               schema_.entity(rel.destinationEntity).table + " " + next + " WHERE " + next + "." + kPK +
               " = " + link + ")";
    }

    // "FROM ... WHERE <member of owner>" for the members of a to-many, under alias `member`.
    std::string members(const PathStep &step, const std::string &owner, const std::string &member) {
        const RelationshipMap &rel =
            schema_.entity(step.entity).relationships[static_cast<size_t>(step.relationship)];
        const EntityMap &destination = schema_.entity(rel.destinationEntity);
        // Here the members' own rows hold the link to the owner, so no join is needed. Otherwise
        // the pairs sit in a separate join table.
        if (rel.storage == RelationshipStorage::ToManyThroughInverse) {
            const std::string &inverseColumn =
                destination.relationships[static_cast<size_t>(rel.inverse)].column;
            // Both forms end inside the WHERE clause, so a caller can append a further condition
            // with AND.
            return " FROM " + destination.table + " " + member + " WHERE " + member + "." + inverseColumn +
                   " = " + owner;
        }
        std::string join = newAlias();
        return " FROM " + destination.table + " " + member + " JOIN " + rel.joinTable + " " + join + " ON " +
               join + ".\"Z_TARGET\" = " + member + "." + kPK + " WHERE " + join + ".\"Z_OWNER\" = " + owner;
    }

    // The owner row of the path's to-many: the row itself, or the row a to-one prefix leads to.
    std::string owner(const std::string &alias, const std::vector<PathStep> &steps, int manyAt) {
        if (manyAt == 0)
            return alias + "." + kPK;
        std::vector<PathStep> prefix(steps.begin(), steps.begin() + manyAt);
        // The prefix ends in a to-one, so scalar() returns its link column, which is the owner's
        // key. If it is NULL, the equality in members() matches nothing.
        return scalar(alias, prefix, 0);
    }

    std::string anyEq(const Predicate &p, const std::string &alias, int entity) {
        AnyEqPath path = resolveAnyEqPath(model_, entity, p.keyPath());
        std::string member = newAlias();
        // Neither members() nor owner() binds a value, so building this text before the comparison
        // leaves the order of the parameters intact.
        std::string from = members(path.many(), owner(alias, path.steps, path.manyAt), member);
        // Without a tail the member's own key is compared with the operand. Otherwise the tail is
        // read starting from the member's row.
        std::string value = path.tail.empty() ? member + "." + kPK : scalar(member, path.tail, 0);
        // The comparison is added to the open WHERE clause, and EXISTS yields 0 or 1 even when
        // there are no members.
        return "EXISTS (SELECT 1" + from + " AND " +
               compare(Predicate::Op::Eq, value, path.target, p.operands()) + ")";
    }

    std::string countEq(const Predicate &p, const std::string &alias, int entity) {
        auto steps = resolveKeyPath(model_, entity, p.keyPath());
        int manyAt = firstToMany(model_, steps);
        if (manyAt != static_cast<int>(steps.size()) - 1)
            invalidArgument("countEq key path \"" + p.keyPath() + "\" does not end in a to-many");
        std::string member = newAlias();
        std::string from = members(steps.back(), owner(alias, steps, manyAt), member);
        // COUNT(*) gives 0 and not NULL when no row matches, so a nil owner equals a count of 0,
        // as in memory.
        return "((SELECT COUNT(*)" + from + ") = " + bind(p.count()) + ")";
    }

    std::string compare(Predicate::Op op, const std::string &value, const Target &target,
                        const std::vector<Operand> &operands) {
        using Op = Predicate::Op;
        // Handled before any operand is read, since the nil tests have none.
        if (op == Op::IsNil)
            return "(" + value + " IS NULL)";
        if (op == Op::NotNil)
            return "(" + value + " IS NOT NULL)";
        requireOrdered(target, op);
        if (op == Op::In)
            return in(value, target, operands);
        Comparand c = comparand(target, operands.front());
        switch (op) {
        case Op::Eq:
            // SQLite's IS gives 0 or 1 even when the column is NULL, where = would give NULL and
            // upset an enclosing NOT.
            return c.isNil() ? "(" + value + " IS NULL)"
                             : "(" + value + " IS " + bind(columnValue(target, c)) + ")";
        case Op::Ne:
            // IS NOT counts a NULL column as different from a bound value, which agrees with Ne in
            // memory.
            return c.isNil() ? "(" + value + " IS NOT NULL)"
                             : "(" + value + " IS NOT " + bind(columnValue(target, c)) + ")";
        default:
            break;
        }
        // Ordering against nil is false for every row, so nothing is bound.
        if (c.isNil())
            return "0";
        const char *symbol = op == Op::Lt ? " < " : op == Op::Le ? " <= " : op == Op::Gt ? " > " : " >= ";
        // A NULL column makes the ordering NULL, and COALESCE turns that into 0. Under NOT it then
        // becomes 1, the same as negating the false result in memory.
        return "COALESCE(" + value + symbol + bind(columnValue(target, c)) + ", 0)";
    }

    std::string in(const std::string &value, const Target &target, const std::vector<Operand> &operands) {
        std::vector<SqlValue> items;
        bool hasNil = false;
        for (const auto &operand : operands) {
            Comparand c = comparand(target, operand);
            // Nil operands stay out of the list because a NULL inside IN turns each miss into
            // NULL. They get an IS NULL test of their own below.
            if (c.isNil())
                hasNil = true;
            else
                items.push_back(columnValue(target, c));
        }
        std::vector<std::string> parts;
        if (hasNil)
            parts.push_back(value + " IS NULL");
        if (!items.empty()) {
            // Doubles from 1 until the items fit: 5 items take 8 places, and 4 items take exactly
            // 4.
            size_t padded = 1;
            while (padded < items.size())
                padded *= 2;
            std::string list;
            // Spare places repeat the first item, which cannot change the outcome of IN. With 3
            // items the fourth place is item 0 again.
            for (size_t i = 0; i < padded; ++i)
                list += (i ? ", " : "") + bind(items[i < items.size() ? i : 0]);
            parts.push_back("COALESCE(" + value + " IN (" + list + "), 0)");
        }
        // Reached only when there were no operands at all, and then nothing matches.
        if (parts.empty())
            return "0";
        // The value's text may appear twice here because it contains no placeholder, so repeating
        // it does not shift the parameters.
        return parts.size() == 1 ? "(" + parts[0] + ")" : "(" + parts[0] + " OR " + parts[1] + ")";
    }

    const Schema &schema_;
    const ManagedObjectModel &model_;
    std::vector<SqlValue> &binds_;
    int aliases_ = 0;
};

} // namespace

// The compiler writes into out.binds directly while the text is built, so both parts of the result
// come from the same walk.
CompiledCondition compileCondition(const Schema &schema, int entity, const Predicate &predicate) {
    CompiledCondition out;
    Compiler compiler(schema, out.binds);
    // The caller's query must give the entity's table the alias t0, as selectRows does.
    out.sql = compiler.condition(predicate, "t0", entity);
    return out;
}

} // namespace Stratyx::detail
