#pragma once

// Starting the programs a benchmark measures.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fw::bench {

// Starts argv[0] (a path) with `argv`, its standard error appended to `log`; its standard output
// goes to `log` too, or, with `stdoutPipe`, into a pipe whose reading end is stored there (the
// caller closes it). The child's exit status is 127 when the program cannot be run. The pid, or
// -1 when no child could be made.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& log, int* stdoutPipe = nullptr) {
  int fds[2] = {-1, -1};
  if (stdoutPipe && pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::fflush(stdout);  // or the child writes our buffered lines a second time
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdoutPipe) {
      dup2(fds[1], 1);  // the copy is not close-on-exec; both pipe ends are
    } else {
      std::freopen(log.c_str(), "a", stdout);
    }
    std::freopen(log.c_str(), "a", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (stdoutPipe) {
    close(fds[1]);
    *stdoutPipe = fds[0];
  }
  return pid;
}

}  // namespace fw::bench
