#pragma once
// A helper program of the tests (a loopback server) started with its standard input and output
// (and, when asked, its standard error) on pipes to the test process. fork and exec, not QProcess:
// QProcess's clone-based spawn trips the thread checker's runtime (scripts/tsan.sh). The helper's
// input stays open as long as `toChild` is, so a helper that ends at the end of its input ends with
// the test process. Our ends of the pipes are closed on exec, so later children (the browser
// engine's) do not hold them.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct Child {
  pid_t pid = -1;
  int toChild = -1;
  FILE* fromChild = nullptr;        // the helper's standard output
  FILE* errorsFromChild = nullptr;  // its standard error, when asked for; else it is the test's
};

// argv[0] is looked up on PATH. The child gets `env` ("NAME=value" entries) as its whole
// environment when given, else this process's. pid stays -1 when the pipes or the fork fail.
// A caller taking `withErrors` reads both pipes as they fill (poll), or a child that writes much
// to one blocks while the caller waits on the other.
inline Child startChild(const std::vector<std::string>& argv,
                        const std::vector<std::string>* env = nullptr, bool withErrors = false) {
  Child c;
  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return c;
  if (pipe2(out, O_CLOEXEC) != 0 || (withErrors && pipe2(err, O_CLOEXEC) != 0)) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    return c;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (withErrors) dup2(err[1], 2);
    if (env)
      execvpe(args[0], args.data(), envp.data());
    else
      execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (withErrors) close(err[1]);
  if (c.pid < 0) {
    close(in[1]);
    close(out[0]);
    if (withErrors) close(err[0]);
    return c;
  }
  c.toChild = in[1];
  c.fromChild = fdopen(out[0], "r");
  if (withErrors) c.errorsFromChild = fdopen(err[0], "r");
  return c;
}

}  // namespace testsupport
