// Each declared member dropped in turn.
#include <AXHosts/bundle_checks.h>

#include <axrt/validation.h>

#include <foundation/error.h>

namespace axhosts {

namespace {

// "method -[Class selector] ..." or "method +[Class selector] ...": the parts, or false.
bool methodParts(const std::string &member, std::string &cls, std::string &selector, axrt::Side &side) {
    // Both prefixes are nine characters long, which is why the sign is read at index 7 and the
    // class name starts at index 9.
    if (!member.starts_with("method -[") && !member.starts_with("method +["))
        return false;
    side = member[7] == '-' ? axrt::Side::Instance : axrt::Side::Class;
    // For "method -[Foo bar:baz:] ..." the first space after the class and the closing bracket
    // give "Foo" and "bar:baz:". A bracket before the space means there is no selector, so the
    // text is refused.
    size_t space = member.find(' ', 9), close = member.find(']');
    if (space == std::string::npos || close == std::string::npos || close < space)
        return false;
    cls = member.substr(9, space - 9);
    selector = member.substr(space + 1, close - space - 1);
    return true;
}

// The class a variable or adoption declaration names ("ivar X._y ...", "class X conforms to P").
std::string ownerOf(const std::string &member) {
    // The prefix is five characters long: in "ivar Foo._bar" the dot is at 8, and 8 - 5 = 3
    // characters give "Foo".
    if (member.starts_with("ivar "))
        return member.substr(5, member.find('.') - 5);
    if (member.starts_with("class "))
        return member.substr(6, member.find(' ', 6) - 6);
    // Other declarations yield an empty name.
    return {};
}

std::vector<std::string> membersOf(const DropRound &round) {
    // The list is read from the categories registered after a reset and a load, the same two calls
    // each round below starts with, so its texts can match those of the round's skeleton.
    round.reset();
    round.load();
    return HostSkeleton::fromRegisteredCategories().memberDeclarations();
}

} // namespace

std::vector<std::string> dropEachMember(const DropRound &round) {
    std::vector<std::string> problems;
    for (const std::string &member : membersOf(round)) {
        // Each member gets its own reset and load before the host is built without it.
        round.reset();
        axrt::LoadedBundle bundle = round.load();
        axrt::Runtime &runtime = axrt::Runtime::shared();
        HostSkeleton skeleton = HostSkeleton::fromRegisteredCategories(runtime);
        SkeletonVariant variant;
        variant.dropped = {member};
        variant.superclasses = round.superclasses;
        variant.late = round.late;
        std::string cls, selector;
        axrt::Side side = axrt::Side::Instance;
        if (methodParts(member, cls, selector, side)) {
            // define leaves an existing class alone, so dropping the declaration from the variant
            // would not affect a class the runtime already has. Its own method has to be removed
            // directly.
            if (runtime.hasClass(cls))
                runtime.classNamed(cls)->removeOwnMethod(side, axrt::sel(selector));
        } else if (runtime.hasClass(ownerOf(member))) {
            continue; // a platform class's variable or adoption stays as the platform declares it
        }
        skeleton.define(runtime, variant);
        // cls is filled only for methods, so variables and adoptions skip this test. A late class
        // is exempt too, as it is not defined until the later callback.
        if (!cls.empty() && !variant.late.contains(cls) && runtime.hasClass(cls) &&
            runtime.classNamed(cls)->lookup(side, axrt::sel(selector)))
            continue; // inherited from the platform's superclass: every host has it
        if (round.extras)
            round.extras(runtime);
        // The host must be complete by now, extras included. The later callback then receives the
        // same skeleton and variant, so classes it defines late lack the dropped member too.
        axrt::initializeAccessibilityBundle(bundle);
        if (round.later)
            round.later(runtime, skeleton, variant);
        const auto &reports = axrt::ValidationManager::sharedInstance().reports();
        // With no report there is nothing to search, so the round ends here and the overrides are
        // not exercised.
        if (reports.empty()) {
            problems.push_back(member + ": no pass ran");
            continue;
        }
        bool named = false;
        std::string texts;
        for (const axrt::PassReport &report : reports) {
            // The drop counts as found when at least one failed report lists exactly this
            // declaration text. A failure about another declaration does not count, and a match in
            // a report whose checks passed is ignored.
            for (const axrt::FailedDeclaration &f : report.failures)
                named = named || (!report.checksPassed && f.declaration == member);
            texts += report.text();
        }
        if (!named)
            problems.push_back(member + ": " + texts);
        // Runs even when the drop was not named, so one member can add two problems. Only
        // platform::Exception is recorded; another exception type leaves the function and ends the
        // whole run.
        try {
            if (round.exercise)
                round.exercise();
        } catch (const platform::Exception &e) {
            problems.push_back(member + ": the overrides raised " + e.what());
        }
    }
    return problems;
}

} // namespace axhosts
