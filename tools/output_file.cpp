// SPDX-License-Identifier: BSD-3-Clause
#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

namespace mervox_tool {

namespace {

constexpr size_t kWriteBuffer = 64 * 1024;  // bytes gathered before a write to a regular file

// Temporary names for the signal handler, which may only call unlink.
constexpr int kSlots = 4;
char gTempNames[kSlots][PATH_MAX];
volatile sig_atomic_t gTempUsed[kSlots];

extern "C" void RemoveTempFiles(int sig) {
  for (int i = 0; i < kSlots; i++)
    if (gTempUsed[i]) unlink(gTempNames[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int Register(const std::string &name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; i++) {
    if (!gTempUsed[i]) {
      std::memcpy(gTempNames[i], name.c_str(), name.size() + 1);
      gTempUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) gTempUsed[slot] = 0;
}

std::string DirOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const unsigned char *p, size_t n, int *e) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *e = w < 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A temporary name of fixed length, so that any valid target name has room
// beside it (a name of 255 bytes would leave none for a longer one).
std::string TempName(const std::string &dir, std::mt19937 *rng) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = dir + "/.mervox-";
  for (int i = 0; i < 8; i++) name += kChars[(*rng)() % (sizeof kChars - 1)];
  return name;
}

// Blocks the cleanup signals while a temporary name is made and registered.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void InstallCleanupHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // Ignored by whoever started us (nohup, a shell's trap ''): keep it so.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = RemoveTempFiles;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(std::string *err, const std::string &what, int e) {
  *err = "'" + label_ + "': " + what + (e ? std::string(": ") + std::strerror(e) : "");
  return false;
}

bool OutputFile::Prepare(const std::string &path, std::string *err) {
  label_ = path == "-" ? "standard output" : path;
  struct stat st {};
  if (path == "-") {
    toStdout_ = true;
    fd_ = STDOUT_FILENO;
    if (fstat(fd_, &st) != 0) return Fail(err, "cannot write", errno);
    key_ = {st.st_dev, st.st_ino, "", S_ISCHR(st.st_mode)};
    // Appending (">>out"), pwrite would append too: treat it as a pipe.
    streaming_ = !S_ISREG(st.st_mode) || (fcntl(fd_, F_GETFL) & O_APPEND) != 0;
    if (!streaming_) {
      // A regular file (">out"): the header can be completed at the end,
      // relative to where the stream began.
      base_ = lseek(fd_, 0, SEEK_CUR);
      if (base_ < 0) streaming_ = true;
    }
    return true;
  }
  if (path.empty() || path.back() == '/') return Fail(err, "not a file name", 0);

  // Follow symbolic links: the target is what gets written, and the
  // temporary file must go beside it for the rename to replace it.
  struct stat lst {};
  const bool named = lstat(path.c_str(), &lst) == 0;
  path_ = path;
  if (named && S_ISLNK(lst.st_mode)) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) {
      if (errno == ENOENT) return Fail(err, "not writing through a dangling symbolic link", 0);
      return Fail(err, "cannot follow the symbolic link", errno);
    }
    path_ = real;
    free(real);
  }
  exists_ = stat(path_.c_str(), &st) == 0;
  if (!exists_ && errno != ENOENT) return Fail(err, "cannot write", errno);
  if (exists_) {
    if (S_ISDIR(st.st_mode)) return Fail(err, "is a directory", 0);
    key_ = {st.st_dev, st.st_ino, "", S_ISCHR(st.st_mode)};
    if (access(path_.c_str(), W_OK) != 0) return Fail(err, "cannot write", errno);
    if (!S_ISREG(st.st_mode)) {
      inPlace_ = true;
      streaming_ = true;
      return true;
    }
    // cp overwrites a writable file where no new one can be made beside it.
    if (access(DirOf(path_).c_str(), W_OK | X_OK) != 0) {
      inPlace_ = true;
      warning_ = "'" + label_ + "': the directory is not writable, so the file is overwritten in place; "
                 "a failed run leaves it incomplete";
      return true;
    }
    mode_ = st.st_mode & 0777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    return true;
  }
  struct stat dst {};
  if (stat(DirOf(path_).c_str(), &dst) != 0) return Fail(err, "cannot create", errno);
  if (!S_ISDIR(dst.st_mode)) return Fail(err, "cannot create", ENOTDIR);
  key_ = {dst.st_dev, dst.st_ino, BaseOf(path_), false};
  const mode_t mask = umask(0);
  umask(mask);
  mode_ = 0666 & ~mask;
  return true;
}

bool OutputFile::Open(std::string *err) {
  if (toStdout_) return true;
  if (inPlace_) {
    // A regular file written in place starts empty, as with cp.
    fd_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (streaming_ ? 0 : O_TRUNC));
    if (fd_ < 0) return Fail(err, "cannot write", errno);
    return true;
  }
  if (!OpenTemp(err)) return false;
  // A new file gets the old file's permission bits and owner, or those a
  // plain create would give.
  if (exists_ && geteuid() == 0) (void)!fchown(fd_, uid_, gid_);
  fchmod(fd_, mode_);
  return true;
}

bool OutputFile::OpenTemp(std::string *err) {
  const std::string dir = DirOf(path_);
#ifdef O_TMPFILE
  // Unnamed until Commit links it in: not even SIGKILL leaves it behind.
  // The link goes through /proc/self/fd, so that is needed too.
  if (access("/proc/self/fd", X_OK) == 0) {
    fd_ = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
    // Other errors (no such directory, no permission) are the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return Fail(err, "cannot create a temporary file beside it", errno);
  }
#endif
  SignalBlock block;
  std::string tmpl = dir + "/.mervox-XXXXXX";
  fd_ = mkostemp(&tmpl[0], O_CLOEXEC);
  if (fd_ < 0) return Fail(err, "cannot create a temporary file beside it", errno);
  temp_ = tmpl;
  slot_ = Register(temp_);
  return true;
}

// Gives the unnamed file a temporary name, which Commit renames over the
// target once the file is closed without error (a link cannot replace a
// file, and a close can still fail).
bool OutputFile::LinkInPlace(std::string *err) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  for (int attempt = 0; attempt < 100; attempt++) {
    SignalBlock block;
    const std::string name = TempName(DirOf(path_), &rng);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = name;
      slot_ = Register(temp_);
      return true;
    }
    if (errno != EEXIST) return Fail(err, "cannot put the file in place", errno);
  }
  return Fail(err, "cannot put the file in place", EEXIST);
}

bool OutputFile::Flush(std::string *err) {
  int e = 0;
  if (!buf_.empty() && !WriteAll(fd_, buf_.data(), buf_.size(), &e)) return Fail(err, "write error", e);
  buf_.clear();
  return true;
}

bool OutputFile::Write(const void *data, size_t n, std::string *err) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  buf_.insert(buf_.end(), p, p + n);
  written_ += n;
  return buf_.size() < kWriteBuffer || Flush(err);
}

bool OutputFile::EndFrame(std::string *err) { return !streaming_ || Flush(err); }

bool OutputFile::Rewrite(uint64_t offset, const void *data, size_t n, std::string *err) {
  if (!Flush(err)) return false;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd_, p, n, base_ + static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail(err, "write error", w < 0 ? errno : EIO);
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool OutputFile::Commit(std::string *err) {
  if (!Flush(err)) {
    Discard();
    return false;
  }
  if (toStdout_) return true;  // closed at exit
  if (unnamed_) {
    if (!LinkInPlace(err)) {
      Discard();
      return false;
    }
    unnamed_ = false;
  }
  const int rc = close(fd_);
  const int e = errno;
  fd_ = -1;
  if (rc != 0) {
    Fail(err, "write error", e);
    Discard();
    return false;
  }
  if (!temp_.empty()) {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      Fail(err, "cannot put the file in place", errno);
      Discard();
      return false;
    }
    Unregister(slot_);
    slot_ = -1;
    temp_.clear();
  }
  return true;
}

void OutputFile::Discard() {
  buf_.clear();
  unnamed_ = false;
  if (fd_ >= 0 && !toStdout_) close(fd_);
  fd_ = toStdout_ ? fd_ : -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
}

}  // namespace mervox_tool
