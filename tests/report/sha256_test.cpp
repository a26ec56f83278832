// SHA-256 against the FIPS 180-4 examples, and of files across the block boundaries.

#include "report/sha256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "support/files.h"

namespace bursary {
namespace {

struct Vector {
  // A std::string rather than a literal, so that the message of a million letters can be built in
  // place.
  std::string message;
  const char* digest;
};

TEST(Sha256, MatchesTheStandardsExamples) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // A failure prints the length, which identifies the example without printing a million letters.
  for (const Vector& v : vectors) EXPECT_EQ(sha256_hex(v.message), v.digest) << v.message.size();
}

// Lengths around the padding's edge (55, 56, 64 bytes) and a file longer than one read.
TEST(Sha256, AFileHasTheDigestAndSizeOfItsBytes) {
  const test::TempFolder folder("bursary_sha256");
  // 55 bytes plus the marker byte and the 8-byte length fill one 64-byte block exactly; 56 bytes
  // need a second block.
  for (const std::size_t size : {0u, 55u, 56u, 63u, 64u, 65u, 70'000u}) {
    std::string bytes(size, '\0');
    // The value changes from byte to byte and the cast keeps its low 8 bits, so lost or shifted
    // bytes show up in the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    test::write_file(folder / "f.bin", bytes);
    const FileDigest digest = file_digest((folder / "f.bin").string());
    EXPECT_EQ(digest.size, size);
    EXPECT_EQ(digest.sha256, sha256_hex(bytes)) << size;
  }
  // A digest of 32 bytes makes 64 hexadecimal digits.
  EXPECT_EQ(file_digest((folder / "f.bin").string()).sha256.size(), 64u);
  EXPECT_THROW(file_digest((folder / "none").string()), ReadError);
}

}  // namespace
}  // namespace bursary
