// Runs the setupsim program as a user does, in a child process: arguments,
// standard input, environment variables, resource limits; its exit status
// and what it wrote.
//
//   Result r = RunProgram({"boot", "--state", dir}, work_dir);
//   Started s = StartProgram({"run", script}, work_dir);  ... Finish(s) ...
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace setupsim_test {

struct Result {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;
  std::string out, err;
};

struct RunOptions {
  std::string input;
  std::vector<std::pair<std::string, std::string>> env;
  std::function<void()> in_child;  // runs in the child before the program starts
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct Started {
  pid_t pid = -1;
  int out = -1, err = -1;  // pipes from the program's standard output and error
};

// Starts the program; its standard input comes from a file named after tag
// in work.
inline Started StartProgram(const std::vector<std::string>& args, const std::filesystem::path& work,
                            const RunOptions& options = {}, const std::string& tag = "run") {
  const std::filesystem::path in = work / (tag + ".in");
  WriteFile(in, options.input);
  std::vector<std::string> argv_text = {SETUPSIM_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  Started s;
  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error("fork failed");
  if (s.pid == 0) {
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (options.in_child) options.in_child();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  s.out = out[0];
  s.err = err[0];
  return s;
}

// Reads the program's output until it ends, and its exit status.
inline Result Finish(const Started& s) {
  Result r;
  pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int raw = 0;
  ::waitpid(s.pid, &raw, 0);
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  return r;
}

inline Result RunProgram(const std::vector<std::string>& args, const std::filesystem::path& work,
                         const RunOptions& options = {}) {
  return Finish(StartProgram(args, work, options));
}

}  // namespace setupsim_test
