// What a writer keeps of the bytes it wrote, so that it later trusts, or
// removes, only a file that is still byte for byte the one it wrote and not
// one another program has put under the same name since: the length and
// the SHA-256 (nettle), as 64 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct ContentDigest {
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest content_digest(const void* data, std::size_t size);
// Of a regular file; nullopt when it does not open or cannot be read to
// its end.
std::optional<ContentDigest> file_digest(const std::string& linux_path);

// Whether a text is a SHA-256 as content_digest() writes it.
bool is_sha256_text(const std::string& text);

// Bytes as text the way a digest is written: two lower-case hexadecimal
// digits a byte.
std::string hex_text(const void* data, std::size_t size);

}  // namespace platform
