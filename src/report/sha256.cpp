/*
 * Computes SHA-256 digests as 64 lowercase hex digits, for bytes in memory or for a file read
 * piece by piece. Bytes gather in a block of 64, each full block is mixed into the eight state
 * words, and finishing pads the message and prints the state. A Sha256 object serves one digest:
 * finish changes the state, so nothing may be appended after it.
 */
#include "report/sha256.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/errors.h"

namespace bursary {
namespace {

// One constant for each round of compress, which adds entry t in round t, so the order matters as
// much as the values.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie from 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The running state of one digest: bytes go in by append, the digest comes out by finish.
class Sha256 {
 public:
  void append(const unsigned char* data, std::size_t size) {
    length_ += size;
    while (size > 0) {
      // filled_ is below 64 here, so each pass takes at least one byte. With 60 bytes waiting and
      // 10 arriving, 4 complete the block and 6 start the next.
      const std::size_t take = std::min(size, block_.size() - filled_);
      std::memcpy(block_.data() + filled_, data, take);
      filled_ += take;
      data += take;
      size -= take;
      if (filled_ == block_.size()) {
        compress(block_.data());
        filled_ = 0;
      }
    }
  }

  std::string finish() {
    // Taken before the padding, because append counts the padding bytes in length_ too.
    const std::uint64_t bits = length_ * 8;
    // The padding: one 1 bit, zeros up to 56 bytes modulo 64, then the length in bits.
    const unsigned char one = 0x80, zero = 0;
    // A 3-byte message gets this byte and 52 zeros to reach 56. One of 60 bytes stands at 61 after
    // it, so the zeros fill that block and run on to 56 in the next.
    append(&one, 1);
    while (filled_ != 56) append(&zero, 1);
    unsigned char tail[8];
    // Highest byte first: 3 bytes are 24 bits, so the tail is seven zeros and 0x18.
    for (int k = 0; k < 8; ++k) tail[k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
    append(tail, 8);
    std::string hex;
    char digits[9];
    for (const std::uint32_t word : state_) {
      // The fixed width keeps leading zeros, so 0x1a becomes 0000001a.
      std::snprintf(digits, sizeof digits, "%08x", word);
      hex += digits;
    }
    return hex;
  }

 private:
  void compress(const unsigned char* block) {
    std::array<std::uint32_t, 64> w{};
    // Each byte is widened to unsigned before its shift; as a signed int, a top byte of 0x80 or
    // more would overflow.
    for (int t = 0; t < 16; ++t)
      w[t] = std::uint32_t{block[4 * t]} << 24 | std::uint32_t{block[4 * t + 1]} << 16 |
             std::uint32_t{block[4 * t + 2]} << 8 | std::uint32_t{block[4 * t + 3]};
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 =
          rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 =
          rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // These are copies; state_ must keep its old values for the addition at the end.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
      const std::uint32_t choose = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + sum1 + choose + round_constants[t] + w[t];
      const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = sum0 + majority;
      // Shifted from h back to a, so that each word is read before it is overwritten.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, h};
    for (int k = 0; k < 8; ++k) state_[k] += add[k];
  }

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest.finish();
}

FileDigest file_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ReadError("Cannot read the file \"" + path + "\" to take its SHA-256");
  Sha256 digest;
  FileDigest result;
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the fail flag, yet gcount still tells how many
  // bytes arrived, so they are appended before the loop tests the stream.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    digest.append(reinterpret_cast<const unsigned char*>(buffer.data()), got);
    result.size += got;
  }
  // Only bad means a read error here, as reaching the end also sets fail.
  if (in.bad()) throw ReadError("Cannot read the file \"" + path + "\" to take its SHA-256");
  result.sha256 = digest.finish();
  return result;
}

}  // namespace bursary
