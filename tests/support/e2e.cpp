/*
 * Runs a simulated radio and a program under test as child processes, and lets a test drive and
 * observe both. A Radio is fed through its standard input and read back through a log file; a
 * Session launches its program, finds the window by size and sends it X input. launch() must
 * succeed before attach(), and the input and pixel calls need the window attach() finds.
 */
#include "e2e.h"
#include "xvfb.h"

#include <X11/keysym.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kGoneMs = 2000; // for a killed program's window to go

} // namespace

// gtest finds this by overload lookup, so its messages show the program's name instead of raw
// bytes.
void PrintTo(const Program &p, std::ostream *os) {
  *os << p.name;
}

long ms_between(E2eClock::time_point from, E2eClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

Radio::Radio(const char *radiosim, std::vector<std::string> args) {
  Proc::Options o;
  o.argv = {radiosim, "--log", dir_.file("log")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdin_pipe = true;
  proc_ = std::make_unique<Proc>(o);
  // The child's first output line names the terminal; none within kWaitMs leaves slave_ empty and
  // ok() false.
  slave_ = proc_->first_line(kWaitMs).value_or("");
}

std::string Radio::received() const {
  return read_file(dir_.file("log"));
}

std::string Radio::wait_received(std::string_view expected, int timeout_ms) const {
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got = received();
  // Only the length ends the wait: wrong bytes of the right count return at once.
  while (got.size() < expected.size() && E2eClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = received();
  }
  return got;
}

bool Radio::type(std::string_view line) {
  return proc_->write_in(std::string(line) + "\n");
}

bool Radio::hang_up() {
  proc_->signal(SIGTERM);
  // True only if radiosim exits with 0 after the signal.
  return proc_->wait(kWaitMs).code == 0;
}

bool holds_device(pid_t pid, const std::string &node) {
  struct stat device;
  if (stat(node.c_str(), &device) != 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto &fd : std::filesystem::directory_iterator(fds)) {
    struct stat st;
    // Compares device numbers, not paths, so a descriptor opened through a link to the node still
    // matches.
    if (stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev)
      return true;
  }
  return false;
}

std::string e2e_unavailable() {
  if (!private_dev_unavailable().empty()) return private_dev_unavailable();
  if (!xvfb(24).ok()) return ""; // not a reason to skip: start() fails on it
  DisplayPtr d = open_display();
  if (d && !has_xtest(d.get())) return "the X server has no XTest extension";
  return "";
}

// program_ is a reference, so the Program must outlive the session.
Session::Session(const Program &program, std::vector<DevEntry> devices, Reach reach)
    : program_(program), devices_(std::move(devices)), reach_(reach) {}

Session::~Session() {
  proc_.reset();
  // A later test on the same server must not find this program's window.
  auto deadline = E2eClock::now() + std::chrono::milliseconds(kGoneMs);
  // Timeout 0 looks once a turn. If attach() never found a window, window_ is 0 and there is no
  // wait.
  while (display_ && window_ && find_window(display(), kPanelWidth, kPanelHeight, 0) == window_ &&
         E2eClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

testing::AssertionResult Session::start() {
  testing::AssertionResult launched = launch();
  return launched ? attach() : launched;
}

testing::AssertionResult Session::launch() {
  Xvfb &server = xvfb(24, reach_);
  if (!server.ok()) return testing::AssertionFailure() << "Xvfb did not start";
  display_ = open_display();
  if (!display_) return testing::AssertionFailure() << "no connection to " << server.display();
  // No font file where it runs: the built-in font, as the reference pictures use.
  Proc::Options o = in_private_dev_at({program_.path}, devices_, cwd_.path());
  if (server.client_display() != server.display())
    o.env = environment({"DISPLAY=" + server.client_display()});
  // The private /dev comes first: for an ordinary user it also enters the user namespace that
  // gives the right to unshare IPC. The capture copies the old hook before the assignment replaces
  // it, so the new hook does not call itself.
  if (own_ipc_namespace(reach_))
    o.before_exec = [dev = o.before_exec]() -> std::string {
      if (std::string why = dev(); !why.empty()) return why;
      return unshare(CLONE_NEWIPC) == 0 ? ""
                                        : std::string("unshare(CLONE_NEWIPC): ") + strerror(errno);
    };
  proc_ = std::make_unique<Proc>(o);
  if (!proc_->started()) return testing::AssertionFailure() << proc_->error();
  return testing::AssertionSuccess();
}

testing::AssertionResult Session::attach() {
  window_ = find_window(display(), kPanelWidth, kPanelHeight, kWaitMs);
  if (window_ == None)
    return testing::AssertionFailure() << "no 430 x 146 window; output:\n" << proc_->out();
  if (!wait_painted(display(), window_, kWaitMs))
    return testing::AssertionFailure() << "the window was never painted";
  return testing::AssertionSuccess();
}

// The time is taken after the wait returns, so the text came no later than this, perhaps a little
// earlier.
std::optional<E2eClock::time_point> Session::when_out(std::string_view text, int timeout_ms) {
  if (!proc_->wait_out(text, timeout_ms)) return std::nullopt;
  return E2eClock::now();
}

void Session::move(int x, int y) {
  pointer_to(display(), window_, x, y);
}

// XTest buttons act where the pointer is, hence the move first. release() does not move, so press,
// move, release makes a drag.
void Session::press(int x, int y, unsigned int b) {
  move(x, y);
  button(display(), b, true);
}

void Session::release(unsigned int b) {
  button(display(), b, false);
}

void Session::click(int x, int y, unsigned int b) {
  press(x, y, b);
  release(b);
}

void Session::escape() {
  move(kPanelWidth / 2, kPanelHeight / 2); // the focus follows the pointer
  tap_key(display(), XK_Escape);
}

std::vector<unsigned long> Session::pixels(int x, int y, int w, int h) {
  return read_window(display(), window_, x, y, w, h);
}
