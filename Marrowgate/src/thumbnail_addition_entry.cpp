// Reading and coding of index rows.
#include <Marrowgate/thumbnail_addition_entry.h>

#include <foundation/keyed_archive.h>

namespace Marrowgate {

// Builds an entry from one row of the thumbnails table and codes an entry for a keyed archive.
// Columns are read by position, so a query must select document ID, volume UUID, last hit date and
// last seen path in that order.
std::optional<GLNThumbnailAdditionEntry>
GLNThumbnailAdditionEntry::initFromTBQResultSet(Tablora::TBQResultSet &rs, platform::Error &error) {
    // Fewer than four columns are refused with the same error as more than four.
    if (rs.columns() != 4) {
        error = platform::Error::make("SqliteErrorDomain", Tablora::kResultCodeTooManyColumns,
                                      "This result set has more than one column");
        return std::nullopt;
    }
    GLNThumbnailAdditionEntry e;
    e.documentID_ = rs.unsignedLongLongAtIndex(0);
    // NULL does not fail the row: it becomes empty data here, then a default date and the path
    // "/".
    e.volUUID_ = rs.dataAtIndex(1).value_or(platform::Data{});
    e.lastHitDate_ = rs.dateAtIndex(2).value_or(platform::Date{});
    e.lastSeenURL_ = platform::URL::fileURL(rs.stringAtIndex(3).value_or("/"));
    return e;
}

platform::Value GLNThumbnailAdditionEntry::codedValue() const {
    return platform::archive::codedObject("GLNThumbnailAdditionEntry",
                                          {{"date", platform::Value(lastHitDate_)},
                                           {"docId", platform::Value(static_cast<int64_t>(documentID_))},
                                           {"url", platform::archive::urlObject(lastSeenURL_.description())},
                                           {"vol_uuid", platform::Value(volUUID_)}});
}

} // namespace Marrowgate
