#pragma once

// SHA-256 (FIPS 180-4) of bytes and of files, as lower-case hexadecimal text.

#include <cstdint>
#include <string>
#include <string_view>

namespace bursary {

/// The SHA-256 digest of bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// The size and SHA-256 digest of a file, read in one pass.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

/// Reads the file at path and returns its size and digest. Throws ReadError naming the path when
/// it cannot be read.
FileDigest file_digest(const std::string& path);

}  // namespace bursary
