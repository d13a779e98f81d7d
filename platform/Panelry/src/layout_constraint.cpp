// Layout constraints as data, and the visual-format parser.
#include <Panelry/layout.h>

#include <Panelry/main_thread.h>

#include <foundation/error.h>
#include <foundation/format.h>

#include <cctype>

namespace Panelry {

ConstraintRef LayoutConstraint::make(const ViewRef &first, LayoutAttribute firstAttribute,
                                     LayoutRelation relation, const ViewRef &second,
                                     LayoutAttribute secondAttribute, double multiplier, double constant) {
    // The relation reads first.attribute = multiplier * second.attribute + constant, so only the
    // second item may be absent.
    if (!first)
        platform::raise(platform::kInvalidArgumentException, "a constraint needs a first item");
    auto c = std::make_shared<LayoutConstraint>();
    c->first_ = first;
    c->second_ = second;
    c->firstAttribute_ = firstAttribute;
    // Without a second item the attribute is dropped, leaving the constant alone on the right-hand
    // side.
    c->secondAttribute_ = second ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->relation_ = relation;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

void LayoutConstraint::setConstant(double c) {
    requireMainThread("-[LayoutConstraint setConstant:]");
    constant_ = c;
    if (View *v = firstItem()) {
        // The first item is placed when its superview is solved as holder, but it can also be a
        // holder whose own size depends on this constraint, so both are marked.
        v->setNeedsLayout();
        if (v->superview())
            v->superview()->setNeedsLayout();
    }
}

namespace {
const char *attributeName(LayoutAttribute a) {
    // Indexed by the enum's numeric value, so the names must stay in the order of LayoutAttribute.
    static const char *names[] = {"none",    "left",         "right",        "top",    "bottom",
                                  "leading", "trailing",     "width",        "height", "centerX",
                                  "centerY", "lastBaseline", "firstBaseline"};
    return names[static_cast<int>(a)];
}
} // namespace

// Gives text such as "A.leading == 1*B.trailing + 8 @1000", or "A.width == 50 @1000" when there is
// no second item. The solver puts it in its conflict reports.
std::string LayoutConstraint::description() const {
    const char *rel = relation_ == LayoutRelation::Equal             ? "=="
                      : relation_ == LayoutRelation::LessThanOrEqual ? "<="
                                                                     : ">=";
    std::string text = firstItem() ? firstItem()->className() : std::string("?");
    text += std::string(".") + attributeName(firstAttribute_) + " " + rel + " ";
    if (secondItem())
        text += platform::format("%g*%s.%s + ", multiplier_, secondItem()->className().c_str(),
                                 attributeName(secondAttribute_));
    text += platform::format("%g @%g", constant_, static_cast<double>(priority_));
    return text;
}

// ---- Visual format ----

namespace {

// Being noreturn lets value() and the superview lambda end in a call to this without returning
// anything.
[[noreturn]] void badFormat(const std::string &format, const std::string &why) {
    platform::raise(platform::kInvalidArgumentException,
                    "Unable to parse constraint format: " + why + "\n" + format);
}

// A cursor over the format string. It keeps references to the caller's arguments, so it must not
// outlive them. The reading methods consume text from pos onwards; peek() and peekName() look
// ahead without moving it.
struct Parser {
    const std::string &text;
    const std::map<std::string, double> &metrics;
    const std::map<std::string, ViewRef> &views;
    size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    // The NUL at the end matches none of the characters the grammar asks for, so callers can test
    // the next character without a bounds check.
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    bool eat(char c) {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    void expect(char c) {
        if (!eat(c))
            badFormat(text, std::string("expected '") + c + "'");
    }
    std::string name() {
        size_t start = pos;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_'))
            ++pos;
        if (start == pos)
            badFormat(text, "expected a name");
        return text.substr(start, pos - start);
    }
    // A number, or a metric name.
    double value() {
        // The first character decides: a digit, minus or dot starts a number, anything else has to
        // be a metric name. Exponents are not read, so "1e5" stops after the 1.
        if (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '-' || peek() == '.') {
            size_t start = pos;
            if (peek() == '-')
                ++pos;
            while (!atEnd() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.'))
                ++pos;
            try {
                // A lone "-" or "." makes stod throw, as does a number out of range; both become
                // the usual format error.
                return std::stod(text.substr(start, pos - start));
            } catch (const std::exception &) {
                badFormat(text, "bad number");
            }
        }
        std::string n = name();
        auto it = metrics.find(n);
        if (it == metrics.end())
            badFormat(text, "unknown metric " + n);
        return it->second;
    }
    // When other is set, the constant is not used. An empty priority leaves the constraint with
    // the one it was made with.
    struct Predicate {
        LayoutRelation relation = LayoutRelation::Equal;
        double constant = 0;
        ViewRef other; // [v(==w)]
        std::optional<float> priority;
    };
    Predicate predicate() {
        Predicate p;
        // A bare value such as "(50)" means equality, while a single "=" is refused because the
        // second one is expected.
        if (eat('=')) {
            expect('=');
        } else if (eat('>')) {
            expect('=');
            p.relation = LayoutRelation::GreaterThanOrEqual;
        } else if (eat('<')) {
            expect('=');
            p.relation = LayoutRelation::LessThanOrEqual;
        }
        // A name found in both maps is read as the metric. The lookup must not consume the name,
        // since value() may still have to read it from the same position.
        if ((std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_') && views.count(peekName()) &&
            !metrics.count(peekName())) {
            p.other = views.at(name());
        } else {
            p.constant = value();
        }
        if (eat('@'))
            p.priority = static_cast<float>(value());
        return p;
    }
    std::string peekName() const {
        size_t end = pos;
        // Must accept the same characters as name(), or a name counted here could differ from the
        // one then passed to views.at().
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        return text.substr(pos, end - pos);
    }
};

} // namespace

std::vector<ConstraintRef> constraintsWithVisualFormat(const std::string &format,
                                                       const std::map<std::string, double> &metrics,
                                                       const std::map<std::string, ViewRef> &views) {
    // Reads left to right, making size constraints for each item and one spacing constraint per
    // connection. For example, "|-10-[a]-20-|" gives a.leading == superview.leading + 10 and
    // superview.trailing == a.trailing + 20. The results are returned without being activated
    // here.
    Parser p{format, metrics, views};
    bool vertical = false;
    // Without a prefix the format is horizontal, the same as with "H:".
    if (format.rfind("V:", 0) == 0) {
        vertical = true;
        p.pos = 2;
    } else if (format.rfind("H:", 0) == 0) {
        p.pos = 2;
    }
    const LayoutAttribute lead = vertical ? LayoutAttribute::Top : LayoutAttribute::Leading;
    const LayoutAttribute trail = vertical ? LayoutAttribute::Bottom : LayoutAttribute::Trailing;
    const LayoutAttribute size = vertical ? LayoutAttribute::Height : LayoutAttribute::Width;

    std::vector<ConstraintRef> out;
    bool superviewFirst = p.eat('|');
    ViewRef previous;
    std::optional<Parser::Predicate> pendingSpace; // space before the next item
    bool sawItem = false;

    // Reads the gap between two items: nothing means 0, a single "-" means kStandardSpacing, and
    // "-8-" or "-(>=8@500)-" spells it out. The single dash has to be recognised before value() is
    // tried, because a bracket or bar is no number.
    auto readConnection = [&]() -> std::optional<Parser::Predicate> {
        if (!p.eat('-'))
            return Parser::Predicate{LayoutRelation::Equal, 0, nullptr, std::nullopt};
        if (p.peek() == '[' || p.peek() == '|')
            return Parser::Predicate{LayoutRelation::Equal, kStandardSpacing, nullptr, std::nullopt};
        Parser::Predicate space;
        if (p.eat('(')) {
            space = p.predicate();
            p.expect(')');
        } else {
            space.constant = p.value();
        }
        p.expect('-');
        return space;
    };

    auto superview = [&]() -> ViewRef {
        // The format does not name the superview, so it is taken from the first view, in name
        // order, that has one. The views are therefore expected to share a superview.
        for (auto &[n, v] : views)
            if (v && v->superview())
                return v->superview()->shared_from_this();
        badFormat(format, "no superview for |");
    };

    // Without a leading bar pendingSpace stays empty, and the first item gets no constraint on its
    // leading edge.
    if (superviewFirst)
        pendingSpace = readConnection();

    while (p.eat('[')) {
        std::string n = p.name();
        auto it = views.find(n);
        // A key with a null view is treated like a missing key.
        if (it == views.end() || !it->second)
            badFormat(format, n + " is not a key in the views dictionary");
        ViewRef view = it->second;
        if (p.eat('(')) {
            // One pair of parentheses can hold several conditions: "[a(>=50,<=100)]" makes two
            // width constraints.
            do {
                Parser::Predicate pred = p.predicate();
                ConstraintRef c =
                    pred.other ? LayoutConstraint::make(view, size, pred.relation, pred.other, size, 1, 0)
                               : LayoutConstraint::make(view, size, pred.relation, nullptr,
                                                        LayoutAttribute::NotAnAttribute, 1, pred.constant);
                if (pred.priority)
                    c->setPriority(*pred.priority);
                out.push_back(c);
            } while (p.eat(','));
            p.expect(')');
        }
        p.expect(']');
        if (pendingSpace) {
            const Parser::Predicate &s = *pendingSpace;
            ConstraintRef c;
            // "[a]-8-[b]" becomes b.leading == a.trailing + 8. The first item has no neighbour, so
            // it is measured from the superview's own leading edge.
            if (previous)
                c = LayoutConstraint::make(view, lead, s.relation, previous, trail, 1, s.constant);
            else
                c = LayoutConstraint::make(view, lead, s.relation, superview(), lead, 1, s.constant);
            if (s.priority)
                c->setPriority(*s.priority);
            out.push_back(c);
        }
        previous = view;
        sawItem = true;
        pendingSpace.reset();
        if (p.atEnd())
            break;
        // A bar right after the bracket pins the item flush to the superview's far edge.
        if (p.peek() == '|') {
            p.eat('|');
            Parser::Predicate none{LayoutRelation::Equal, 0, nullptr, std::nullopt};
            ConstraintRef c = LayoutConstraint::make(superview(), trail, none.relation, view, trail, 1, 0);
            out.push_back(c);
            break;
        }
        // This gap belongs either to a closing bar, handled just below, or to the next item, which
        // picks it up on the next turn of the loop.
        pendingSpace = readConnection();
        if (p.peek() == '|') {
            p.eat('|');
            const Parser::Predicate &s = *pendingSpace;
            // superview.trail = view.trail + space (a >= space reads as superview >= view + space).
            ConstraintRef c =
                LayoutConstraint::make(superview(), trail, s.relation, view, trail, 1, s.constant);
            if (s.priority)
                c->setPriority(*s.priority);
            out.push_back(c);
            pendingSpace.reset();
            break;
        }
    }
    // An empty format fails for want of an item. Stray text also ends up here: in "[a]x" the gap
    // reads as 0, the loop stops at the x, and the error names offset 3.
    if (!sawItem || !p.atEnd())
        badFormat(format, "unexpected text at offset " + std::to_string(p.pos));
    return out;
}

} // namespace Panelry
