/*
 * Starts a program with fork and exec and gathers its output through pipes, with no extra threads.
 * Errors before or at exec come back over a separate report pipe, which the constructor reads to
 * its end, so a failed start is known when it returns. From then on pump is the one reader of both
 * streams: out, err, wait_for and wait call it and look at the text it appends to out_ and err_.
 * Once the program is reaped, status_ is set, and its pid is no longer signalled or waited for.
 */
#include "proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDrainMs = 2000; // how long the streams may stay open after the exit

// The pointers lead into v's own strings, so v must outlive the result and stay unchanged. The
// closing null is the end mark exec needs.
std::vector<char *> c_strings(std::vector<std::string> &v) {
  std::vector<char *> p;
  for (auto &s : v)
    p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Never below 0, because poll takes a negative timeout as no limit. Parts of a millisecond are
// dropped: 0.9 ms left gives 0.
int ms_left(Clock::time_point deadline) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return d.count() > 0 ? static_cast<int>(d.count()) : 0;
}

// Tells the parent why the child stops short, then ends the child.
[[noreturn]] void child_fail(int fd, const std::string &why) {
  ssize_t r = write(fd, why.data(), why.size());
  (void)r;
  // _exit flushes no stdio buffers and runs no exit handlers, which here are copies of the test
  // process's own.
  _exit(127);
}

// In the child: standard streams on the pipes, default signal handling
// back, gone with the test process, then the caller's set-up and exec.
[[noreturn]] void child(const Proc::Options &o, int in, int out, int err, int report, char **argv,
                        char **envp, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal would come; a changed parent pid
  // shows that.
  if (getppid() != parent) _exit(127);
  // Copies made by dup2 are not close-on-exec, so 0, 1 and 2 survive the exec while the pipe ends
  // they came from close.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Ignored signals and the signal mask carry over an exec, so the SIGPIPE setting made in the
  // constructor would otherwise reach the program.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (o.before_exec) {
    std::string why = o.before_exec();
    if (!why.empty()) child_fail(report, why);
  }
  execvpe(argv[0], argv, envp);
  child_fail(report, std::string("exec ") + argv[0] + ": " + strerror(errno));
}

// Everything the child wrote to the report pipe before exec (nothing when
// exec succeeded: the pipe closes on exec).
std::string read_report(int fd) {
  std::string why;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) why.append(buf, n);
  return why;
}

} // namespace

Proc::Proc(Options o) {
  ::signal(SIGPIPE, SIG_IGN); // a program that ended must not end the test with it
  std::vector<std::string> env = o.env ? *o.env : environment({});
  std::vector<char *> argv = c_strings(o.argv), envp = c_strings(env);
  if (o.argv.empty()) {
    error_ = "no program given";
    return;
  }
  int in[2], out[2], err[2], report[2];
  // Close-on-exec keeps programs started later from inheriting these ends; one holding in[1] would
  // keep this program's input open after close_in.
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(report, O_CLOEXEC) ||
      pipe2(in, O_CLOEXEC)) {
    error_ = std::string("pipe: ") + strerror(errno);
    return;
  }
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0)
    child(o, o.stdin_pipe ? in[0] : null, out[1], err[1], report[1], argv.data(), envp.data(),
          parent);
  // The parent must drop its copies of the child's ends, or read_report and later pump would never
  // see the end of their pipes.
  for (int fd : {in[0], out[1], err[1], report[1], null})
    close(fd);
  out_fd_ = out[0];
  err_fd_ = err[0];
  in_fd_ = in[1];
  if (!o.stdin_pipe) close_in();
  if (pid_ < 0)
    error_ = std::string("fork: ") + strerror(errno);
  else
    error_ = read_report(report[0]);
  close(report[0]);
  // The child has reported its failure and is exiting; this reaps it.
  if (!error_.empty() && pid_ > 0) wait(kDrainMs);
}

Proc::~Proc() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_fd_, err_fd_, in_fd_})
    if (fd >= 0) close(fd);
}

// Polls once and reads at most 4096 bytes from each ready stream. poll skips negative descriptors,
// so one stream can end while the other goes on. Reaching an end counts as served; -1 comes from
// the next call after both have closed.
int Proc::pump(int timeout_ms) {
  if (out_fd_ < 0 && err_fd_ < 0) return -1;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return 0;
  int *fd[2] = {&out_fd_, &err_fd_};
  std::string *text[2] = {&out_, &err_};
  int served = 0;
  for (int i = 0; i < 2; i++) {
    if (!fds[i].revents) continue;
    char buf[4096];
    ssize_t n = read(*fd[i], buf, sizeof buf);
    if (n > 0)
      text[i]->append(buf, n);
    else if (n == 0 || errno != EINTR)
      close(*fd[i]), *fd[i] = -1;
    served++;
  }
  return served;
}

const std::string &Proc::out() {
  while (pump(0) > 0) {
  }
  return out_;
}

const std::string &Proc::err() {
  out();
  return err_;
}

// stream is out_ or err_ itself, so each search sees what pump has just appended, even text that
// came in pieces. The end of one stream does not stop the wait, only the end of both. A timeout of
// 0 searches just what was read before.
bool Proc::wait_for(const std::string &stream, std::string_view text, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (stream.find(text) == std::string::npos) {
    int left = ms_left(deadline);
    if (left == 0 || pump(std::min(left, 50)) < 0) return stream.find(text) != std::string::npos;
  }
  return true;
}

bool Proc::wait_out(std::string_view text, int timeout_ms) {
  return wait_for(out_, text, timeout_ms);
}

bool Proc::wait_err(std::string_view text, int timeout_ms) {
  return wait_for(err_, text, timeout_ms);
}

std::optional<std::string> Proc::first_line(int timeout_ms) {
  if (!wait_out("\n", timeout_ms)) return std::nullopt;
  return out_.substr(0, out_.find('\n'));
}

// A pipe may take only part of the bytes, hence the loop. With SIGPIPE ignored, a program that
// closed its input causes an error here, not the test's end.
bool Proc::write_in(std::string_view bytes) {
  while (!bytes.empty() && in_fd_ >= 0) {
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(n);
  }
  return bytes.empty();
}

void Proc::close_in() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

// After reaping, the pid may belong to another process, so nothing is sent.
void Proc::signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

// Exit status 3 gives code 3 and signal 0; an end by SIGKILL gives signal 9 and leaves code at -1.
void Proc::reap(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  status_ = s;
}

ExitStatus Proc::wait(int timeout_ms) {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    int left = ms_left(deadline);
    if (left == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reap(status);
      status_->timed_out = true;
      return *status_;
    }
    // Pumping while waiting keeps the program from blocking on a full pipe. Once both streams have
    // closed pump returns at once, so the sleep paces the loop.
    if (pump(std::min(left, 20)) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reap(status);
  // A descendant may still hold the streams open, so the drain has a limit of its own.
  Clock::time_point drain = Clock::now() + std::chrono::milliseconds(kDrainMs);
  while (ms_left(drain) > 0 && pump(std::min(ms_left(drain), 50)) >= 0) {
  }
  return *status_;
}

std::vector<std::string> environment(std::initializer_list<std::string> changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    env.emplace_back(*e);
  for (const std::string &c : changes) {
    std::string name = c.substr(0, c.find('='));
    // The = is part of the comparison: HOME=/x drops entries beginning with HOME= but keeps
    // HOMEDIR=/y.
    std::erase_if(
        env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/quelta-test.XXXXXX";
  if (mkdtemp(tmpl)) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ProgramCopy::ProgramCopy(const std::string &program, uid_t uid, gid_t gid) {
  namespace fs = std::filesystem;
  constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_exec;
  std::error_code ec;
  const std::string copy = dir_.file(fs::path(program).filename().string());
  // Checked before copying, since without a directory the copy's path would lie directly under the
  // root.
  if (dir_.path().empty()) {
    error_ = "no temporary directory";
  } else if (!fs::copy_file(program, copy, ec)) {
    error_ = "copy " + program + ": " + ec.message();
  } else if (chown(copy.c_str(), uid, gid) != 0 || chown(dir_.path().c_str(), uid, gid) != 0) {
    error_ = std::string("chown: ") + strerror(errno);
  } else {
    fs::permissions(copy, kOwnerOnly, ec);
    if (!ec) fs::permissions(dir_.path(), kOwnerOnly, ec);
    if (ec) error_ = "chmod: " + ec.message();
  }
  if (error_.empty()) path_ = copy;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Rereads the whole file every 10 ms. The last content is returned at the deadline too, so the
// caller must check it for text.
std::string wait_file(const std::string &path, std::string_view text, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string content = read_file(path);
  while (content.find(text) == std::string::npos && ms_left(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    content = read_file(path);
  }
  return content;
}
