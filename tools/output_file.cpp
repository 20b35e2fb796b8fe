#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace mervox_tool {

namespace {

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

bool OutputFile::Create(const std::string &path, std::string *err) {
  path_ = path;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *err = "'" + path + "': not a file name";
    return false;
  }
  std::vector<char> tmpl(dir.begin(), dir.end());
  const std::string tail = "." + base + ".XXXXXX";
  tmpl.insert(tmpl.end(), tail.begin(), tail.end());
  tmpl.push_back('\0');
  // Block the cleanup signals while the name is made and registered.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  fd_ = mkstemp(tmpl.data());
  const int e = errno;
  if (fd_ >= 0) {
    temp_ = tmpl.data();
    slot_ = Register(temp_);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) {
    *err = "'" + path + "': cannot create: " + std::strerror(e);
    return false;
  }
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return true;
}

FILE *OutputFile::Stream() {
  if (!stream_ && fd_ >= 0) stream_ = fdopen(fd_, "wb");
  return stream_;
}

bool OutputFile::Commit(std::string *err) {
  int rc = 0;
  int e = 0;
  const char *what = "write error";
  if (stream_) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      rc = -1;
      e = errno;
    }
    if (std::fclose(stream_) != 0 && rc == 0) {
      rc = -1;
      e = errno;
    }
    stream_ = nullptr;
  } else if (fd_ >= 0 && close(fd_) != 0) {
    rc = -1;
    e = errno;
  }
  fd_ = -1;
  if (rc == 0 && std::rename(temp_.c_str(), path_.c_str()) != 0) {
    rc = -1;
    e = errno;
    what = "cannot put the file in place";
  }
  if (rc != 0) {
    *err = "'" + path_ + "': " + what + ": " + std::strerror(e);
    Discard();
    return false;
  }
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
  return true;
}

void OutputFile::Discard() {
  if (stream_) std::fclose(stream_);
  else if (fd_ >= 0) close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
}

}  // namespace mervox_tool
