// An upload record's files go with it: once a save deleting it (directly or by its response's
// cascade) commits, its archive and submission folder are removed; a failed save keeps them.
#include "fixture.h"

#include <PlumoraData/form_response.h>
#include <PlumoraData/upload_task.h>

#include <foundation/files.h>

#include <Stratyx/testing.h>

namespace {

class UploadTaskTest : public plr_test::StoreFixture {};

TEST_F(UploadTaskTest, DeletingSaveRemovesTheArchiveAndItsFolder) {
    const std::string folder = "/var/mobile/Library/Plumora/2026-12-27-10000000";
    root().writeFile(folder + "/crash.log", "x");
    root().writeFile(folder + ".tar.gz", "archive");
    root().writeFile("/var/mobile/Library/Plumora/other.log", "kept");

    auto response = context->insertNewObject("FormResponse");
    auto task = std::dynamic_pointer_cast<PLRUploadTask>(context->insertNewObject("UploadTask"));
    ASSERT_TRUE(task);
    task->setFileURL(platform::URL::fileURL(folder + ".tar.gz"));
    response->setObject("uploadTask", task);
    ASSERT_TRUE(context->save());

    // A failed save removes nothing, and the record survives the rollback.
    auto faults = Stratyx::testkit::FaultInjector::attach(coordinator);
    context->deleteObject(response);
    faults->failNextSave(13 /* SQLITE_FULL */);
    EXPECT_FALSE(context->save());
    EXPECT_TRUE(platform::files::exists(folder + ".tar.gz"));
    EXPECT_TRUE(platform::files::isFolder(folder));
    context->rollback();

    // The response's cascade takes the record, and the save's commit its files.
    context->deleteObject(response);
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(platform::files::exists(folder + ".tar.gz"));
    EXPECT_FALSE(platform::files::exists(folder));
    EXPECT_TRUE(platform::files::exists("/var/mobile/Library/Plumora/other.log"));
}

} // namespace
