// The stream functions as callers reach them: looked up in the module installed in the device root,
// round trips of sizes about the record boundary, and every damage to a sealed file refused.
#include <Varnisk/stream_protection.h>
#include <Varnisk/varnisk.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace platform;
using platform::streams::FileReadStream;
using platform::streams::FileWriteStream;

namespace {

class VarniskTest : public ::testing::Test {
protected:
    // The module is installed before the lookup, and a failed lookup stops the test here, so the
    // helpers may call both pointers without checking them.
    void SetUp() override {
        ASSERT_TRUE(env_.root().installModule("VarniskStreams", kVarniskModulePath));
        std::string why;
        f_ = varnisk::loadStreamFunctions(kVarniskModulePath, &why);
        ASSERT_TRUE(f_.protect && f_.expose) << why;
    }
    // The i / 7 term keeps the pattern from repeating every 256 bytes, and so makes the records
    // differ: byte 0 is 0, while byte 65536, the first of the second record, is 146. Swapping two
    // records therefore really changes the file.
    void writeSized(const std::string &path, size_t size) {
        std::ofstream out(env_.root().hostPath(path), std::ios::binary);
        for (size_t i = 0; i < size; ++i)
            out.put(static_cast<char>((i * 131 + i / 7) & 0xff));
    }
    // A stream that does not open gives 1, which is no StreamResult, so it cannot be mistaken for
    // an answer of the module.
    long protect(const std::string &from, const std::string &to, Data &key) {
        FileReadStream in(from);
        FileWriteStream out(to);
        if (!in.open() || !out.open())
            return 1;
        return f_.protect(&in, &out, &key);
    }
    // Any earlier output is removed first, so what a test reads afterwards comes from this call.
    long expose(const std::string &from, const std::string &to, const Data &key) {
        (void)files::removeItem(to);
        FileReadStream in(from);
        FileWriteStream out(to);
        if (!in.open() || !out.open())
            return 1;
        return f_.expose(&in, &out, &key);
    }
    std::string read(const std::string &path) { return env_.root().readFile(path); }
    void rewrite(const std::string &path, const std::string &bytes) {
        std::ofstream(env_.root().hostPath(path), std::ios::binary | std::ios::trunc) << bytes;
    }

    testing_support::DeviceEnvironment env_;
    varnisk::StreamFunctions f_;
};

} // namespace

TEST_F(VarniskTest, RoundTripsAboutTheRecordSize) {
    // The sizes give, in order, one empty record, one of a single byte, exactly one full record, a
    // full one followed by one byte, and three full ones followed by five bytes.
    for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537), size_t(3 * 65536 + 5)}) {
        SCOPED_TRACE(size);
        (void)files::removeItem("/var/mobile/sealed");
        writeSized("/var/mobile/plain", size);
        Data key;
        ASSERT_EQ(protect("/var/mobile/plain", "/var/mobile/sealed", key), 0);
        EXPECT_EQ(key.size(), varnisk::kKeySize);
        std::string sealed = read("/var/mobile/sealed");
        EXPECT_EQ(sealed.substr(0, 4), "VNK1");
        // Shorter inputs are left out because an empty string is found in any text and a single
        // byte may turn up in the ciphertext by chance.
        if (size >= 64) {
            EXPECT_EQ(sealed.find(read("/var/mobile/plain").substr(0, 64)), std::string::npos);
        }
        ASSERT_EQ(expose("/var/mobile/sealed", "/var/mobile/opened", key), 0);
        EXPECT_EQ(read("/var/mobile/opened"), read("/var/mobile/plain"));
    }
}

TEST_F(VarniskTest, OneHundredMebibytesRoundTrip) {
    writeSized("/var/mobile/plain", size_t(100) << 20);
    Data key;
    ASSERT_EQ(protect("/var/mobile/plain", "/var/mobile/sealed", key), 0);
    ASSERT_EQ(expose("/var/mobile/sealed", "/var/mobile/opened", key), 0);
    EXPECT_EQ(files::attributes("/var/mobile/opened")->size, uint64_t(100) << 20);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 100 MiB strings.
    EXPECT_TRUE(read("/var/mobile/opened") == read("/var/mobile/plain"));
}

TEST_F(VarniskTest, DamageWrongKeysAndMisuseAreRefused) {
    writeSized("/var/mobile/plain", 65536 * 2 + 10);
    Data key;
    ASSERT_EQ(protect("/var/mobile/plain", "/var/mobile/sealed", key), 0);
    const std::string sealed = read("/var/mobile/sealed");
    // The size of a full sealed record: length word, ciphertext and tag, 65556 bytes. After the
    // 4-byte header, record 0 starts at offset 4, record 1 at 65560 and the short last one at
    // 131116.
    const size_t record = 4 + 65536 + 16;

    Data wrong = key;
    wrong[5] ^= 1;
    EXPECT_EQ(expose("/var/mobile/sealed", "/var/mobile/opened", wrong), varnisk::kStreamAuthenticationError);
    // A key of 16 bytes is refused for its size before anything is read, unlike the changed key
    // above, which fails only when the first record is opened.
    EXPECT_EQ(expose("/var/mobile/sealed", "/var/mobile/opened", Data(16, 1)),
              varnisk::kStreamParameterError);

    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"cut after a whole record", sealed.substr(0, 4 + record)},
        {"cut inside the last record", sealed.substr(0, sealed.size() - 1)},
        {"header only", "VNK1"},
        {"no header", sealed.substr(4)},
        {"bytes after the last record", sealed + "x"},
        {"records swapped", "VNK1" + sealed.substr(4 + record, record) + sealed.substr(4, record) +
                                sealed.substr(4 + 2 * record)},
        {"a flipped ciphertext byte",
         [&] {
             std::string s = sealed;
             // This offset lies 100 bytes into record 1, past its length word and so within the
             // ciphertext; record 0 still verifies and is written before the failure.
             s[4 + record + 100] ^= 0x40;
             return s;
         }()},
        {"the last flag set early",
         [&] {
             std::string s = sealed;
             // This is the top byte of record 0's length word, which turns 0x00010000 into
             // 0x80010000. The length is still valid, so the word passes the range check and the
             // tag has to catch the change.
             s[4] |= char(0x80);
             return s;
         }()},
    };
    for (const Case &c : cases) {
        rewrite("/var/mobile/damaged", c.bytes);
        // Only a nonzero result is asked for, since the cases fail with different codes: some on
        // format, others on authentication.
        EXPECT_NE(expose("/var/mobile/damaged", "/var/mobile/opened", key), 0) << c.name;
    }

    // A key that already holds bytes must be refused and left as it was, so a key still in use is
    // not overwritten.
    Data notEmpty{1};
    EXPECT_EQ(protect("/var/mobile/plain", "/var/mobile/other", notEmpty), varnisk::kStreamParameterError);
    EXPECT_EQ(notEmpty, Data{1});
}

TEST_F(VarniskTest, TheSharedLookupFindsTheInstalledModuleAndAMissingOneGivesNulls) {
    // The shared lookup happens once per process, on its first call, so the module must already be
    // installed by then, which SetUp takes care of.
    EXPECT_TRUE(varnisk::sharedStreamFunctions().protect);
    std::string why;
    auto none = varnisk::loadStreamFunctions("/System/Library/PrivateFrameworks/None.framework/None", &why);
    EXPECT_FALSE(none.protect || none.expose);
    EXPECT_FALSE(why.empty());
}
