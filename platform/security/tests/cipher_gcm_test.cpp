// AES-256-GCM sealing as the public cipher face offers it: a round trip, and every change to what was
// sealed (key, nonce, associated data, a ciphertext or tag byte, a cut) refused whole.
#include <security/cipher.h>

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::security;

namespace {

const Data kKey(32, 0x11);
const Data kNonce(12, 0x22);
const Data kHeader{'h', 'd', 'r'};

} // namespace

TEST(CipherGCM, SealsAndOpensAndRefusesAnythingChanged) {
    const Data plain{'a', 't', 't', 'a', 'c', 'h'};
    auto sealed = aes256GCMSeal(kKey, kNonce, kHeader, plain);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), plain.size() + kGCMTagSize);
    EXPECT_EQ(aes256GCMOpen(kKey, kNonce, kHeader, *sealed), plain);

    Data otherKey = kKey, otherNonce = kNonce, otherHeader = kHeader;
    otherKey[0] ^= 1;
    otherNonce[11] ^= 1;
    otherHeader[1] ^= 1;
    EXPECT_FALSE(aes256GCMOpen(otherKey, kNonce, kHeader, *sealed));
    EXPECT_FALSE(aes256GCMOpen(kKey, otherNonce, kHeader, *sealed));
    EXPECT_FALSE(aes256GCMOpen(kKey, kNonce, otherHeader, *sealed));
    for (size_t at : {size_t(0), sealed->size() - 1}) {
        Data flipped = *sealed;
        flipped[at] ^= 0x80;
        EXPECT_FALSE(aes256GCMOpen(kKey, kNonce, kHeader, flipped)) << at;
    }
    EXPECT_FALSE(aes256GCMOpen(kKey, kNonce, kHeader, Bytes(sealed->data(), sealed->size() - 1)));
    EXPECT_FALSE(aes256GCMOpen(kKey, kNonce, kHeader, Bytes(sealed->data(), 3)));
}

TEST(CipherGCM, RefusesWrongKeyAndNonceSizesAndSealsEmptyText) {
    EXPECT_FALSE(aes256GCMSeal(Data(16, 1), kNonce, {}, kHeader));
    EXPECT_FALSE(aes256GCMSeal(kKey, Data(8, 1), {}, kHeader));
    auto empty = aes256GCMSeal(kKey, kNonce, {}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), kGCMTagSize);
    EXPECT_EQ(aes256GCMOpen(kKey, kNonce, {}, *empty), Data{});
}
