// The test model and a temporary store folder shared by the object store's tests.
//
// Model: Parent (one attribute of every type) owns children (cascade) and an ordered list of Lists
// (cascade); Child has toys (cascade, the second level) and tags (no inverse, a join table); a Parent's
// favourite Child is a one-to-one pair (nullify). Parent's "label" depends on its own keys and
// "favoriteName" on "favorite.name".
#pragma once

#include <Stratyx/context.h>
#include <Stratyx/coordinator.h>
#include <Stratyx/model.h>

#include <gtest/gtest.h>

#include <dispatch/queue.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace stratyx_test {

inline Stratyx::ManagedObjectModel testModel() {
    using namespace Stratyx;
    ManagedObjectModel model;
    EntityDescription parent("Parent");
    parent.addAttribute("name", AttributeType::String)
        .addAttribute("flag", AttributeType::Boolean)
        .addAttribute("small", AttributeType::Integer16)
        .addAttribute("medium", AttributeType::Integer32)
        .addAttribute("large", AttributeType::Integer64)
        .addAttribute("ratio", AttributeType::Double)
        .addAttribute("when", AttributeType::Date)
        .addAttribute("blob", AttributeType::Binary)
        .addAttribute("extra", AttributeType::Archived)
        .addRelationship({"children", "Child", "parent", true, false, DeleteRule::Cascade})
        .addRelationship({"lists", "List", "owner", true, true, DeleteRule::Cascade})
        .addRelationship({"favorite", "Child", "favoredBy", false, false, DeleteRule::Nullify})
        .addDependentKey("favoriteName", {"favorite.name"})
        .addDependentKey("label", {"name", "flag"});
    EntityDescription child("Child");
    child.addAttribute("name", AttributeType::String)
        .addAttribute("rank", AttributeType::Integer32)
        .addRelationship({"parent", "Parent", "children", false, false, DeleteRule::Nullify})
        .addRelationship({"favoredBy", "Parent", "favorite", false, false, DeleteRule::Nullify})
        .addRelationship({"toys", "Toy", "child", true, false, DeleteRule::Cascade})
        .addRelationship({"tags", "Tag", "", true, false, DeleteRule::Nullify});
    EntityDescription list("List");
    list.addAttribute("title", AttributeType::String)
        .addRelationship({"owner", "Parent", "lists", false, false, DeleteRule::Nullify});
    EntityDescription toy("Toy");
    toy.addAttribute("label", AttributeType::String)
        .addRelationship({"child", "Child", "toys", false, false, DeleteRule::Nullify});
    EntityDescription tag("Tag");
    tag.addAttribute("word", AttributeType::String);
    model.addEntity(parent);
    model.addEntity(child);
    model.addEntity(list);
    model.addEntity(toy);
    model.addEntity(tag);
    return model;
}

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "stratyx-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A death test's child runs the whole test again, fixture and all, and dies without destructors:
// while this lives, children make their temporary folders inside `parent`, which is removed with it.
class ChildTemporariesInside {
public:
    explicit ChildTemporariesInside(const TempFolder &parent) {
        if (const char *tmp = std::getenv("TMPDIR"))
            previous_ = tmp;
        ::setenv("TMPDIR", parent.path().c_str(), 1);
    }
    ~ChildTemporariesInside() {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ChildTemporariesInside(const ChildTemporariesInside &) = delete;
    ChildTemporariesInside &operator=(const ChildTemporariesInside &) = delete;

private:
    std::optional<std::string> previous_;
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A coordinator with a store at `path` and one context of each kind.
struct Stack {
    explicit Stack(const std::string &path, Stratyx::ManagedObjectModel model = testModel()) {
        coordinator = Stratyx::PersistentStoreCoordinator::make(std::move(model));
        auto added = coordinator->addSQLiteStore(path);
        EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().description());
        main = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::MainQueue);
        main->setName("test.main");
        main->setPersistentStoreCoordinator(coordinator);
        background = Stratyx::ManagedObjectContext::make(Stratyx::ConcurrencyType::PrivateQueue);
        background->setName("test.private");
        background->setPersistentStoreCoordinator(coordinator);
    }
    std::shared_ptr<Stratyx::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<Stratyx::ManagedObjectContext> main;
    std::shared_ptr<Stratyx::ManagedObjectContext> background;
};

// The merge rule of the programs built on the store: each context merges the other's saves in a block
// queued on its own queue.
struct MergeBothWays {
    explicit MergeBothWays(Stack &stack) {
        auto wire = [](const std::shared_ptr<Stratyx::ManagedObjectContext> &from,
                       const std::shared_ptr<Stratyx::ManagedObjectContext> &into) {
            std::weak_ptr<Stratyx::ManagedObjectContext> weak = into;
            return platform::NotificationCenter::defaultCenter().addObserver(
                std::string(Stratyx::kContextDidSaveNotification), from.get(),
                [weak](const platform::Notification &n) {
                    if (auto context = weak.lock())
                        context->perform([weak, n] {
                            if (auto c = weak.lock())
                                c->mergeChangesFromContextDidSaveNotification(n);
                        });
                });
        };
        intoMain = wire(stack.background, stack.main);
        intoBackground = wire(stack.main, stack.background);
    }
    platform::ObserverToken intoMain, intoBackground;
};

inline std::vector<Stratyx::ManagedObject::Ref>
fetchAll(Stratyx::ManagedObjectContext &context, const std::string &entity,
         std::optional<Stratyx::Predicate> predicate = std::nullopt) {
    Stratyx::FetchRequest request(entity);
    request.predicate = std::move(predicate);
    auto result = context.executeFetchRequest(request);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? result.value() : std::vector<Stratyx::ManagedObject::Ref>{};
}

} // namespace stratyx_test
