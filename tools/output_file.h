// SPDX-License-Identifier: BSD-3-Clause
// The tool's outputs, written so that nothing but the named target changes:
//  - a regular file, or a name not yet taken: written to an unnamed file in
//    the target's directory (O_TMPFILE; where the system has none, a
//    temporary name of fixed length) and put in place when complete,
//    keeping the old file's permission bits, so a failed or killed run
//    leaves the old file;
//  - a writable regular file in a directory the user may not write: written
//    in place, as cp would, with a warning (see warning());
//  - an existing device, FIFO or socket: opened and written in place, never
//    renamed over (/dev/null stays a device);
//  - "-": standard output.
// A symbolic link is followed and its target written; a target the user may
// not write is refused, as cp refuses it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mervox_tool {

// Removes the named temporary files still open when SIGINT, SIGTERM, SIGHUP
// or SIGPIPE ends the program. A signal the program inherited as ignored
// (nohup) stays ignored.
void InstallCleanupHandlers();

// What a path names, for telling whether two paths are one file: an existing
// file by device and inode; a name not yet taken by its directory's device
// and inode and the last component.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for an existing file
  bool charDevice = false;  // /dev/null and the like: any number of writers
  // Two names of one file that must not be written twice (a character
  // device may).
  bool SameFileAs(const FileKey &o) const {
    return !charDevice && !o.charDevice && dev == o.dev && ino == o.ino && name == o.name;
  }
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards an uncommitted temporary file
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Finds what path names and checks that it may be written; creates nothing.
  //   path  in   the name given by the user; "-" is standard output
  //   err   out  on failure, a message that names the file
  bool Prepare(const std::string &path, std::string *err);
  const FileKey &key() const { return key_; }
  const std::string &label() const { return label_; }  // the name, or "standard output"
  // After Prepare: a note for the user about how the file will be written
  // (in place, in a directory that cannot take a new file); empty if none.
  const std::string &warning() const { return warning_; }

  // Creates the temporary file, or opens the target in place (a FIFO waits
  // here for its reader).
  bool Open(std::string *err);

  // Not a regular file: each frame is written as soon as it is coded.
  bool streaming() const { return streaming_; }
  // Earlier bytes can be rewritten (a header completed at the end).
  bool seekable() const { return !streaming_; }

  // Buffered write; a streaming output is written out by EndFrame.
  bool Write(const void *data, size_t n, std::string *err);
  bool EndFrame(std::string *err);  // flushes a streaming output
  // Rewrites bytes at an offset from where this output began (seekable only).
  bool Rewrite(uint64_t offset, const void *data, size_t n, std::string *err);
  uint64_t written() const { return written_; }

  // Writes out what is buffered, closes, and puts a temporary file in place
  // of the target.
  bool Commit(std::string *err);
  // Closes and removes a temporary file; the target is not touched.
  void Discard();

 private:
  bool Flush(std::string *err);
  bool Fail(std::string *err, const std::string &what, int e);
  bool OpenTemp(std::string *err);
  bool LinkInPlace(std::string *err);

  std::string path_;    // the target, symbolic links resolved
  std::string label_;
  std::string warning_;
  std::string temp_;    // the named temporary file, if any
  bool unnamed_ = false;  // fd_ is an O_TMPFILE file, linked in at Commit
  FileKey key_;
  bool toStdout_ = false;
  bool inPlace_ = false;
  bool streaming_ = false;
  bool exists_ = false;
  mode_t mode_ = 0;     // permission bits for a new or replaced regular file
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int fd_ = -1;
  int slot_ = -1;
  off_t base_ = 0;      // offset of this output's first byte in fd_
  uint64_t written_ = 0;
  std::vector<unsigned char> buf_;
};

}  // namespace mervox_tool
