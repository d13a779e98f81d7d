// Sorting mailbox items by several descriptors: the result is the stable lexicographic order of the
// descriptors' keys (a missing value first), checked against a plain comparison sort over items
// with many ties, missing dates and repeated titles.
#include "fixture.h"

#include <PlumoraData/feedback_object.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/mailbox_content.h>

#include <algorithm>
#include <random>

namespace {

class MailboxSortTest : public plr_test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        for (int i = 0; i < 90; ++i) {
            auto response =
                std::static_pointer_cast<PLRFormResponse>(PLRConvenience::createFeedbackObjectWithEntityName(
                    *context, PLRFormResponse::entityName(), 700 + i));
            if (i % 5 != 0) // every fifth has no update date; of those, every other one no date at all
                response->setValue("updatedAt",
                                   platform::Value(platform::Date{static_cast<double>((i * 3) % 4)}));
            else if (i % 10 == 0)
                response->setValue("createdAt", platform::Value(platform::Date{1.5}));
            if (i % 4 != 0)
                response->setValue("extractedTitle", platform::Value("t" + std::to_string(i % 3)));
            response->setCompleted(i % 2 == 0);
            response->setRequiresAction(i % 3 == 0);
            items_.push_back(response);
        }
        std::shuffle(items_.begin(), items_.end(), std::mt19937(15));
    }

    // The order a comparison sort gives, reading every key on every comparison.
    static std::vector<PLRMailboxItem> reference(std::vector<PLRMailboxItem> items,
                                                 const std::vector<Stratyx::SortDescriptor> &descriptors) {
        auto order = [](const auto &a, const auto &b) { return a < b ? -1 : (b < a ? 1 : 0); };
        auto compare = [&](const PLRMailboxContent &a, const PLRMailboxContent &b, const std::string &key) {
            if (key == "mailboxSortDate")
                return order(a.mailboxSortDate(), b.mailboxSortDate()); // nullopt sorts first
            if (key == "ID")
                return order(a.ID(), b.ID());
            if (key == "itemTitle")
                return order(a.itemTitle(), b.itemTitle());
            if (key == "unread")
                return order(a.unread(), b.unread());
            return 0;
        };
        std::stable_sort(items.begin(), items.end(), [&](const PLRMailboxItem &a, const PLRMailboxItem &b) {
            for (const auto &descriptor : descriptors)
                if (int c = compare(*a, *b, descriptor.keyPath))
                    return descriptor.ascending ? c < 0 : c > 0;
            return false;
        });
        return items;
    }

    std::vector<PLRMailboxItem> items_;
};

TEST_F(MailboxSortTest, SortsLikeAComparisonSortOverEveryDescriptor) {
    const std::vector<std::vector<Stratyx::SortDescriptor>> cases = {
        {{"mailboxSortDate", false}, {"ID", false}},
        {{"mailboxSortDate", true}, {"itemTitle", false}, {"ID", true}},
        {{"itemTitle", true}},                          // ties keep the given order
        {{"unread", false}, {"mailboxSortDate", true}}, // and after two keys
        {{"noSuchKey", true}, {"ID", false}},           // a key nothing answers ties everything
        {{"ID", true}, {"mailboxSortDate", false}},
    };
    for (const auto &descriptors : cases) {
        SCOPED_TRACE(testing::Message()
                     << descriptors.front().keyPath << ", " << descriptors.size() << " keys");
        auto sorted = items_;
        PLRSortMailboxItems(sorted, descriptors);
        EXPECT_EQ(sorted, reference(items_, descriptors));
    }
    auto unsorted = items_;
    PLRSortMailboxItems(unsorted, {});
    EXPECT_EQ(unsorted, items_);
}

} // namespace
