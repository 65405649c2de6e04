/*
 * Checks the sealing of sync payloads, from the raw AES-GCM layer up to the base64 text. A payload
 * goes through JSON, encryption under a label and base64, and opening retraces those steps. Fixed
 * inputs pin the published cipher result and the stored format; round trips cover the texts that
 * differ from call to call. The other cases alter the text, key, label or content and expect
 * nothing back.
 */
#include "sync/blob.h"

#include <gtest/gtest.h>

#include "sync/base64.h"

namespace quintava {
namespace {

// Reads two digits at a time, so "cafe" gives 202 and 254. A last odd digit is ignored, and
// std::stoi throws when a pair does not start with a hex digit.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A fixed key, so the blobs below stay readable by every version.
SyncKey fixed_key(std::uint8_t first = 0) {
  SyncKey key;
  for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<std::uint8_t>(first + i);
  // The id is the same whatever the first byte, so two fixed keys differ only in their key bytes.
  key.id = std::string(64, 'a');
  return key;
}

const Payload sample{1, {"Quintava", "\u00E9lan"}, {{"brb", "be right back"}}, {{"code.exe", "code", "formal"}}};

TEST(SyncBlobTest, SealsWithAesGcmAsPublished) {
  // "The Galois/Counter Mode of Operation" (McGrew and Viega), test case 16: AES-256, 96-bit IV.
  BlobKey key;
  auto key_bytes = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  BlobNonce nonce;
  auto nonce_bytes = from_hex("cafebabefacedbaddecaf888");
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  auto plaintext = as_text(from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b39"));
  auto associated = as_text(from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"));
  auto expected = from_hex(
      "cafebabefacedbaddecaf888"
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");

  // The blob is the nonce, the ciphertext and the tag joined together: 12 + 60 + 16 = 88 bytes
  // here.
  auto blob = seal_aes_gcm(key, nonce, associated, plaintext);
  EXPECT_EQ(blob, expected);
  EXPECT_EQ(open_aes_gcm(key, associated, blob), plaintext);
}

TEST(SyncBlobTest, OpensAFixedBlob) {
  // Sealed once with the nonce a0 a1 .. ab; a change of label, layout or JSON form breaks it.
  const std::string text =
      "oKGio6SlpqeoqaqrnToKD3/6Lp0GDOSnbhWuvwLVeyrJlRMZ9WBS5wnKVy3wte6TzkxxYHO+d6ZgCvOcM2hkcjmrOAozN2w5wQKnipbe9w0Si"
      "caUkZqLOrXsrt/tecLDrbW5GI8WVbjMx2G2/PBSx2bdraHFoCQx9fjPEgYzDsq7G/5ESu3yhto0nyjnK5IcvCblNRt7iuR8L7Psqr/CGdOxl"
      "q6AkMBQRaZvUryRuWAeax6j8eBQ";
  auto payload = decrypt_payload(fixed_key(), text);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, sample);
}

TEST(SyncBlobTest, SealingTwiceGivesTwoTextsThatBothOpen) {
  const SyncKey key = fixed_key();
  std::string first = encrypt_payload(key, sample), second = encrypt_payload(key, sample);
  EXPECT_NE(first, second);
  EXPECT_EQ(decrypt_payload(key, first), sample);
  EXPECT_EQ(decrypt_payload(key, second), sample);

  std::string empty = encrypt_payload(key, Payload{1, {}, {}, {}});
  // 49 + 28 = 77 bytes make 25 full groups of three and a rest of two, hence 26 * 4 = 104
  // characters with a single "=".
  EXPECT_EQ(empty.size(), 104u);  // 49 bytes of JSON + 28
  EXPECT_TRUE(empty.ends_with("=") && !empty.ends_with("=="));
}

TEST(SyncBlobTest, EveryFlippedBitIsRefused) {
  const SyncKey key = fixed_key();
  auto blob = base64_decode(encrypt_payload(key, Payload{1, {}, {}, {}}));
  ASSERT_TRUE(blob);
  // Walks over nonce, ciphertext and tag alike: 77 bytes of 8 bits give 616 changed blobs, each
  // with exactly one bit flipped.
  for (std::size_t byte = 0; byte < blob->size(); ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      auto changed = *blob;
      changed[byte] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_FALSE(decrypt_payload(key, base64_encode(changed))) << "byte " << byte << " bit " << bit;
    }
}

TEST(SyncBlobTest, RefusedTexts) {
  const SyncKey key = fixed_key();
  const std::string good = encrypt_payload(key, sample);
  // The empty payload is used because its text has padding to remove. The sample seals to 155 + 28
  // = 183 bytes, a multiple of three, so its text has none.
  std::string unpadded = encrypt_payload(key, Payload{1, {}, {}, {}});
  ASSERT_TRUE(unpadded.ends_with("="));
  unpadded.pop_back();
  std::string minus = good, underscore = good;
  minus[0] = '-';
  underscore[1] = '_';
  std::string broken_line = good;
  // Whitespace is accepted around the text but not within it, as the padded text further down
  // shows.
  broken_line.insert(20, "\n");
  BlobNonce nonce{};
  // The rows fail at different stages: base64 decoding, the length, the authentication or the
  // JSON. "AAAA", for instance, decodes to 3 bytes, fewer than the 28 that nonce and tag need.
  const std::string refused[] = {
      "",
      "    ",
      unpadded,
      minus,
      underscore,
      broken_line,
      good.substr(0, good.size() - 4),
      encrypt_payload(fixed_key(1), sample),                                        // another key
      base64_encode(seal_aes_gcm(key.key, nonce, "quintava-sync-v2", serialize_payload(sample))),  // another label
      base64_encode(seal_aes_gcm(key.key, nonce, SYNC_LABEL, "")),                 // 28 bytes: no payload inside
      base64_encode(seal_aes_gcm(key.key, nonce, SYNC_LABEL, "[1,[],[],[],[]]")),  // no payload inside
      "AAAA",
  };
  for (const auto& text : refused) EXPECT_FALSE(decrypt_payload(key, text)) << text;
  EXPECT_EQ(decrypt_payload(key, " \r\n\t\u3000" + good + "\u00A0\n "), sample);
  // Opens with the same nonce and label as the refused rows above, which shows that those fail for
  // their content or label and not for being sealed by hand.
  EXPECT_EQ(decrypt_payload(key, base64_encode(seal_aes_gcm(key.key, nonce, SYNC_LABEL, "{} "))), Payload{});
}

TEST(SyncBlobTest, Base64IsStrict) {
  // Each byte string has one accepted spelling. In "Zh==" the "h" is 33, binary 100001, and its
  // low four bits belong to no byte; they must be zero, as in "Zg==".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},         {"Zg==", "f"},   {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"+/+/", "\xfb\xff\xbf"},
      {"Zh==", std::nullopt},  // data in the bits the padding hides
      {"Zm9=", std::nullopt},  {"Zg=", std::nullopt},  {"Zg", std::nullopt},  {"Z===", std::nullopt},
      {"====", std::nullopt},  {"Zg==Zg==", std::nullopt}, {"Z=g=", std::nullopt}, {"Zm9v\n", std::nullopt},
      {"-_-_", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    auto decoded = base64_decode(text);
    EXPECT_EQ(decoded.has_value(), bytes.has_value()) << text;
    // Both sides must hold a value before they are read; a mismatch was already reported by the
    // line above.
    if (decoded && bytes) {
      EXPECT_EQ(as_text(*decoded), *bytes) << text;
      EXPECT_EQ(base64_encode(*decoded), text);
    }
  }
}

}  // namespace
}  // namespace quintava
