// A program run by a test: arguments, environment, its standard output and
// standard error read back through pipes as they come, its exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// How a program ended. code is its exit status when it exited; signal the
// signal that ended it otherwise; timed_out when wait() had to kill it.
struct ExitStatus {
  int code = -1;
  int signal = 0;
  bool timed_out = false;
  bool exited() const { return code >= 0; }
};

class Proc {
public:
  struct Options {
    std::vector<std::string> argv;               // argv[0] is the program's path
    std::optional<std::vector<std::string>> env; // NAME=VALUE entries; unset: this process's
    bool stdin_pipe = false;                     // else standard input is /dev/null
    // Runs in the child before exec; a non-empty result is why the child
    // cannot go on, and becomes error().
    std::function<std::string()> before_exec;
  };

  explicit Proc(Options o);
  ~Proc(); // kills the program if it still runs, and reaps it
  Proc(const Proc &) = delete;
  Proc &operator=(const Proc &) = delete;

  bool started() const { return pid_ > 0 && error_.empty(); }
  const std::string &error() const { return error_; } // why it did not start
  pid_t pid() const { return pid_; }

  // What the program has written so far (reads what is ready, no waiting).
  const std::string &out();
  const std::string &err();
  // Waits until standard output (or error) contains text; false at the
  // deadline or when the stream ended without it.
  bool wait_out(std::string_view text, int timeout_ms);
  bool wait_err(std::string_view text, int timeout_ms);
  // The first line of standard output without its LF, waiting for it.
  std::optional<std::string> first_line(int timeout_ms);

  bool write_in(std::string_view bytes); // false without a stdin pipe or on a write error
  void close_in();
  void signal(int sig); // to this program only

  // Waits for the end up to timeout_ms; kills it with SIGKILL past that.
  // Reads the rest of both streams before it returns.
  ExitStatus wait(int timeout_ms);

private:
  int pump(
      int timeout_ms); // reads what comes within timeout_ms: streams served, -1 when both ended
  bool wait_for(const std::string &stream, std::string_view text, int timeout_ms);
  void reap(int status);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1, in_fd_ = -1;
  std::string out_, err_, error_;
  std::optional<ExitStatus> status_;
};

// This process's environment with changes: "NAME=VALUE" sets NAME, a bare
// "NAME" removes it.
std::vector<std::string> environment(std::initializer_list<std::string> changes);

// A fresh directory under /tmp, removed with its files at the end of scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
  std::string path_;
};

// A copy of a program for another user, who may not reach the build tree (a
// clone in a home of mode 0700): a fresh directory of its own under /tmp,
// directory and copy owned by uid:gid and open to them alone (mode 0500),
// removed at the end of scope. Needs root to hand them over.
class ProgramCopy {
public:
  ProgramCopy(const std::string &program, uid_t uid, gid_t gid);
  const std::string &path() const { return path_; } // empty when the copy failed
  const std::string &error() const { return error_; }

private:
  TempDir dir_;
  std::string path_, error_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);
// Waits until the file's content contains text; the content at the end.
std::string wait_file(const std::string &path, std::string_view text, int timeout_ms);
