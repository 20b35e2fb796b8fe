// SPDX-License-Identifier: BSD-3-Clause
#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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

}  // namespace

void InstallCleanupHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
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
    key_ = {st.st_dev, st.st_ino, ""};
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
    key_ = {st.st_dev, st.st_ino, ""};
    if (access(path_.c_str(), W_OK) != 0) return Fail(err, "cannot write", errno);
    if (!S_ISREG(st.st_mode)) {
      inPlace_ = true;
      streaming_ = true;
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
  key_ = {dst.st_dev, dst.st_ino, BaseOf(path_)};
  const mode_t mask = umask(0);
  umask(mask);
  mode_ = 0666 & ~mask;
  return true;
}

bool OutputFile::Open(std::string *err) {
  if (toStdout_) return true;
  if (inPlace_) {
    fd_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(err, "cannot write", errno);
    return true;
  }
  std::string tmpl = DirOf(path_) + "/." + BaseOf(path_) + ".XXXXXX";
  // Block the cleanup signals while the name is made and registered.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  fd_ = mkstemp(&tmpl[0]);
  const int e = errno;
  if (fd_ >= 0) {
    temp_ = tmpl;
    slot_ = Register(temp_);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) return Fail(err, "cannot create a temporary file beside it", e);
  // mkstemp makes the file private: give it the old file's permission bits
  // and owner, or those a plain create would give.
  if (exists_ && geteuid() == 0) (void)!fchown(fd_, uid_, gid_);
  fchmod(fd_, mode_);
  return true;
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
  if (fd_ >= 0 && !toStdout_) close(fd_);
  fd_ = toStdout_ ? fd_ : -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
}

}  // namespace mervox_tool
