#include "platform/sharing/Protocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw::sharing {

std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

bool isPlainToken(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength || id.front() == '.') return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::string checkPool(const PoolMessage& pool) {
  if (pool.slotCount == 0 || pool.slotCount > kMaxSlots) return "slot count out of range";
  if (pool.slotBytes == 0) return "empty slots";
  const auto total = checkedMul(pool.slotBytes, pool.slotCount);
  if (!total || *total > kMaxPoolBytes) return "pool larger than the limit";
  return {};
}

std::string checkFrame(const FrameMessage& frame, std::uint32_t slotCount, std::uint64_t slotBytes) {
  if (frame.format != kFormatBGRA) return "unknown pixel format";
  if (frame.slot >= slotCount) return "slot out of range";
  if (frame.width == 0 || frame.height == 0 || frame.width > kMaxDimension || frame.height > kMaxDimension)
    return "frame size out of range";
  // The upload gives GL the stride in whole pixels.
  if (frame.stride % 4 != 0) return "stride not a multiple of 4";
  const auto rowBytes = checkedMul(frame.width, 4);
  if (!rowBytes || frame.stride < *rowBytes) return "stride shorter than a row";
  // The last row needs only its pixels, not a full stride.
  const auto before = checkedMul(frame.stride, frame.height - 1);
  if (!before) return "frame larger than its slot";
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(*before, *rowBytes, &needed) || needed > slotBytes)
    return "frame larger than its slot";
  return {};
}

std::string sourcesFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    // Sessions without a runtime folder (a bare console, some service managers) still share
    // sources per user; the ownership and mode checks make a folder planted by another user in
    // /tmp harmless: it is refused.
    return "/tmp/framewell-" + std::to_string(getuid()) + "/sources";
  }
  std::string path(runtime);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/framewell/sources";
}

namespace {

std::string checkOne(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != getuid()) return path + " belongs to another user";
  if ((st.st_mode & 077) != 0) return path + " is open to other users";
  return {};
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string checkSourcesFolder(const std::string& path) {
  if (path.empty()) return "XDG_RUNTIME_DIR is not set";
  if (std::string reason = checkOne(parentOf(path)); !reason.empty()) return reason;
  return checkOne(path);
}

std::string prepareSourcesFolder(const std::string& path) {
  if (path.empty()) return "XDG_RUNTIME_DIR is not set";
  for (const std::string& dir : {parentOf(path), path}) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + std::strerror(errno);
    if (std::string reason = checkOne(dir); !reason.empty()) return reason;
  }
  return {};
}

}  // namespace fw::sharing
