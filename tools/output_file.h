// Output files that appear under their final name only once complete:
// written to a temporary file in the same directory, then renamed.
#pragma once

#include <cstdio>
#include <string>

namespace mervox_tool {

// Removes the temporary files still open when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE ends the program.
void InstallCleanupHandlers();

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards an uncommitted file
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Creates the temporary file beside path.
  //   path  in   final name
  //   err   out  on failure, a message that names the file
  bool Create(const std::string &path, std::string *err);

  int fd() const { return fd_; }  // the temporary file's descriptor
  FILE *Stream();                 // a buffered stream on fd(), opened on first use

  // Closes the temporary file and renames it to the final name.
  bool Commit(std::string *err);
  // Closes and removes the temporary file; the final name is not touched.
  void Discard();

 private:
  std::string path_, temp_;
  int fd_ = -1;
  FILE *stream_ = nullptr;
  int slot_ = -1;
};

}  // namespace mervox_tool
