#include "platform/sharing/PublishedEntry.h"

#include "platform/foundation/Posix.h"
#include "platform/sharing/Protocol.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fw::sharing {

namespace {

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// True when a live publisher holds the entry `name` in `folder`.
bool heldByLivePublisher(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  std::string random(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(random.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (const char c : random) {
    const auto b = static_cast<unsigned char>(c);
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

Expected<PublishedEntry> PublishedEntry::publish(UniqueFd folder, std::string folderPath,
                                                 const std::string& id, const EntryText& text) {
  if (!folder) return Error{"no sources folder"};
  PublishedEntry entry(std::move(folder), std::move(folderPath), id);
  if (heldByLivePublisher(entry.folderFd_.get(), entry.entryName())) {
    return Error{"a live publisher already uses the id " + id};
  }
  if (Status s = entry.listen(); !s) return s.error();
  if (Status s = entry.writeEntry(text); !s) {
    ::unlinkat(entry.folderFd_.get(), entry.socketName().c_str(), 0);
    entry.listener_.reset();
    return s.error();
  }
  return entry;
}

PublishedEntry& PublishedEntry::operator=(PublishedEntry&& other) noexcept {
  if (this != &other) {
    withdraw();
    folderFd_ = std::move(other.folderFd_);
    folder_ = std::move(other.folder_);
    id_ = std::move(other.id_);
    listener_ = std::move(other.listener_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

PublishedEntry::~PublishedEntry() { withdraw(); }

Status PublishedEntry::listen() {
  // Listen under a hidden name first and rename the socket into place: that replaces a socket
  // left by a dead publisher of this id in one step, and a reader never finds the name bound to
  // a socket that does not listen yet (which would make it look dead). A socket has no bindat():
  // it is bound through the folder's descriptor in /proc, which names the folder that was
  // opened, not whatever its path names now.
  const std::string draftName = "." + randomHex(6) + ".sock";
  const std::string draft = "/proc/self/fd/" + std::to_string(folderFd_.get()) + "/" + draftName;
  const Expected<posix::UnixAddress> draftAddress = posix::unixAddress(draft);
  if (!draftAddress || !posix::unixAddress(socketPath()))
    return Error{"socket path too long: " + socketPath()};
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_ || ::bind(listener_.get(), draftAddress->get(), draftAddress->length) != 0 ||
      ::fchmodat(folderFd_.get(), draftName.c_str(), 0600, 0) != 0 || ::listen(listener_.get(), 16) != 0 ||
      ::renameat(folderFd_.get(), draftName.c_str(), folderFd_.get(), socketName().c_str()) != 0) {
    Error error{posix::errnoText("cannot listen on " + socketPath())};
    ::unlinkat(folderFd_.get(), draftName.c_str(), 0);
    listener_.reset();
    return error;
  }
  return {};
}

Status PublishedEntry::writeEntry(const EntryText& text) {
  // Written to a hidden file, locked and renamed into place, so that readers only ever see a
  // complete, locked entry.
  const std::string draft = "." + id_ + "." + randomHex(6);
  UniqueFd fd(
      ::openat(folderFd_.get(), draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Error{posix::errnoText("cannot create the entry")};
  const auto fail = [&](const char* what) {
    Error error{posix::errnoText(what)};
    ::unlinkat(folderFd_.get(), draft.c_str(), 0);
    return error;
  };
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail("cannot lock the entry");
  const std::string json = "{\"version\":" + std::to_string(kProtocolVersion) + ",\"id\":" + jsonString(id_) +
                           ",\"name\":" + jsonString(text.name) + ",\"appName\":" + jsonString(text.appName) +
                           ",\"pid\":" + std::to_string(::getpid()) + "}\n";
  std::size_t done = 0;
  while (done < json.size()) {
    const ssize_t n = ::write(fd.get(), json.data() + done, json.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write the entry");
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), 0600) != 0) return fail("cannot protect the entry");
  if (::renameat(folderFd_.get(), draft.c_str(), folderFd_.get(), entryName().c_str()) != 0) {
    return fail("cannot publish the entry");
  }
  // The lock moves with the new file; the old one is closed only now.
  lock_ = std::move(fd);
  return {};
}

Status PublishedEntry::rewrite(const EntryText& text) { return writeEntry(text); }

void PublishedEntry::withdraw() {
  if (lock_) {
    // Remove the files only while they are still ours; a successor may have replaced them.
    struct stat mine {
    }, named{};
    if (::fstat(lock_.get(), &mine) == 0 &&
        ::fstatat(folderFd_.get(), entryName().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
      ::unlinkat(folderFd_.get(), entryName().c_str(), 0);
      ::unlinkat(folderFd_.get(), socketName().c_str(), 0);
    }
    lock_.reset();
  }
  listener_.reset();
}

}  // namespace fw::sharing
