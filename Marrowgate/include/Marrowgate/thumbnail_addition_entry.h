// GLNThumbnailAdditionEntry: one row of the thumbnail index, read from a four-column result
// (docid, vol_uuid, last_hit_date, last_seen_path).
#pragma once

#include <Tablora/result_set.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Marrowgate {

class GLNThumbnailAdditionEntry {
public:
    static std::optional<GLNThumbnailAdditionEntry> initFromTBQResultSet(Tablora::TBQResultSet &rs,
                                                                         platform::Error &error);

    platform::Date lastHitDate() const { return lastHitDate_; }
    // The device path the document was last seen at, as a file URL.
    const platform::URL &lastSeenURL() const { return lastSeenURL_; }
    void setLastSeenURL(platform::URL url) { lastSeenURL_ = std::move(url); }
    const platform::Data &vol_uuid() const { return volUUID_; }
    uint64_t documentID() const { return documentID_; }

    // Keyed-coding form: "date", "docId", "url", "vol_uuid".
    platform::Value codedValue() const;

private:
    platform::Date lastHitDate_;
    platform::URL lastSeenURL_ = platform::URL::fileURL("/");
    platform::Data volUUID_;
    uint64_t documentID_ = 0;
};

} // namespace Marrowgate
