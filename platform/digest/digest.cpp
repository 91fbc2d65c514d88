#include "platform/digest.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace platform {
namespace {

std::string hex_of(sha256_ctx& ctx) {
  std::uint8_t sum[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof sum, sum);
  return hex_text(sum, sizeof sum);
}

}  // namespace

ContentDigest content_digest(const void* data, std::size_t size) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, size, static_cast<const std::uint8_t*>(data));
  return {size, hex_of(ctx)};
}

std::optional<ContentDigest> file_digest(const std::string& linux_path) {
  const int fd = open_regular_file(linux_path);
  if (fd < 0) return std::nullopt;
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::uint64_t size = 0;
  std::uint8_t buf[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    sha256_update(&ctx, static_cast<std::size_t>(n), buf);
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return ContentDigest{size, hex_of(ctx)};
}

std::string hex_text(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) text += {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
  return text;
}

bool is_sha256_text(const std::string& text) {
  return text.size() == 2 * SHA256_DIGEST_SIZE &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace platform
