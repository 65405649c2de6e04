/*
 * Checks the derivation of the sync key and id from a code. The PBKDF2 routine is first compared
 * with published vectors, then the derived key and id with values computed through OpenSSL. A
 * pinned id guards the result that peers have to share.
 */
#include "sync/key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

namespace quintava {
namespace {

// The size of the output buffer tells the derivation how many bytes to produce, so a length of 64
// gives 128 hex digits.
std::string pbkdf2_hex(std::string_view password, std::string_view salt, std::uint32_t iterations,
                       std::size_t length) {
  std::vector<std::uint8_t> out(length);
  pbkdf2_hmac_sha256(password, salt, iterations, out);
  return to_hex(out);
}

// The library's own PBKDF2, an independent computation to compare with.
std::vector<std::uint8_t> reference_pbkdf2(std::string_view password, std::string_view salt, int iterations,
                                           std::size_t length) {
  std::vector<std::uint8_t> out(length);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), static_cast<int>(length), out.data());
  return out;
}

TEST(SyncKeyTest, Pbkdf2MatchesPublishedVectors) {
  // RFC 7914, section 11.
  EXPECT_EQ(pbkdf2_hex("passwd", "salt", 1, 64),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(pbkdf2_hex("Password", "NaCl", 80000, 64),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(SyncKeyTest, KeyIsTheFirstHalfAndIdTheHashOfTheSecond) {
  auto key = derive_sync_key("5TNW8HPZRY4JKVX6");
  ASSERT_TRUE(key);
  // The salt is the sync label. Of the 64 derived bytes, 0 to 31 are the key, and 32 to 63 are
  // only used hashed, as the id.
  auto reference = reference_pbkdf2("5TNW8HPZRY4JKVX6", SYNC_LABEL, 200'000, 64);
  EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), reference.begin()));
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(reference.data() + 32, 32, digest, &size, EVP_sha256(), nullptr);
  EXPECT_EQ(key->id, to_hex({digest, size}));
  EXPECT_EQ(key->id.size(), 64u);
  EXPECT_EQ(key->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Fixed for every installation: a peer derives the same id from the same code.
  EXPECT_EQ(key->id, "63a0a46f85d0586c73581a1b429970bfee54f9592dcad8bfb52f2f0905f3c3b0");

  // The code as typed by a person gives the same key and id.
  auto typed = derive_sync_key(" 5tnw-8hpz ry4j-kvx6\n");
  // Stops the test here when nothing was derived, since the next lines dereference the result.
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->key, key->key);
  EXPECT_EQ(typed->id, key->id);
}

TEST(SyncKeyTest, TextsThatAreNoCodeGiveNothing) {
  // The second text has fifteen symbols; the third has sixteen, but ends in U, which is no symbol
  // of the code.
  for (std::string text : {"", "5TNW8HPZRY4JKVX", "5TNW8HPZRY4JKVXU"}) EXPECT_FALSE(derive_sync_key(text)) << text;
}

}  // namespace
}  // namespace quintava
