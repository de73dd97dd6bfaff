/*
 * Gives a child process a /dev of its own: a tmpfs in a new mount namespace, holding the basic
 * devices plus the links, files and binds a test asks for. The work runs in a before_exec hook, in
 * a fixed order: check paths, enter the namespace, open the sources, cover /dev, then fill it.
 * Steps report failure as text, with "" for success, and the first failure ends the sequence.
 * Hotplug adds devices that come and go later, through links in a directory outside /dev.
 */
#include "devns.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The real devices every private /dev gets, bound from the host's /dev.
constexpr const char *kBasicDevices[] = {"null",    "zero", "full", "random",
                                         "urandom", "tty",  "ptmx", "pts"};

// Reads errno as it stands, so call it straight after the failing call.
std::string failed(const std::string &what) {
  return what + ": " + strerror(errno);
}

// The text goes in a single write because the kernel takes an id map only whole; a short write
// counts as failure.
bool write_text(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Only plain paths below /dev: no empty, "." or ".." component.
bool valid_dev_path(const std::string &p) {
  if (p.rfind("/dev/", 0) != 0 || p.size() == 5 || p.back() == '/') return false;
  size_t start = 5;
  // For "/dev/bus/usb" (12 characters) the parts start at 5 and 9; start then becomes 13 and ends
  // the loop.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Root needs only a mount namespace; anyone else maps their own ids into
// a user namespace of their own, which grants the mounts inside it.
std::string enter_namespace() {
  // Read before unshare: in a new user namespace without maps these calls return the overflow id.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  // Root can be refused too, as in a container without the capability; it then tries the user
  // namespace like anyone else.
  if (uid == 0 && unshare(CLONE_NEWNS) == 0) return "";
  std::string as_root = uid == 0 ? failed("unshare(CLONE_NEWNS)") : "not root";
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return as_root + "; " + failed("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
  // The kernel refuses an unprivileged gid_map until setgroups is denied, so this comes first.
  // User 1000 writes "1000 1000 1": one id, the same inside and outside.
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return failed("user namespace id maps");
  return "";
}

std::string make_parents(const std::string &path) {
  // The search starts after "/dev/", so "/dev/bus/usb" makes only "/dev/bus". Entries may share a
  // parent, hence EEXIST passes.
  for (size_t slash = path.find('/', 5); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
      return failed("mkdir " + path.substr(0, slash));
  return "";
}

// A mount point like the source: a directory or an empty file.
std::string make_mount_point(const std::string &path, bool dir) {
  std::string why = make_parents(path);
  if (!why.empty()) return why;
  if (dir) return mkdir(path.c_str(), 0755) == 0 ? "" : failed("mkdir " + path);
  // O_EXCL, like the plain mkdir above, makes a target that is already taken an error.
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return failed("create " + path);
  close(fd);
  return "";
}

// A source opened before /dev is covered, bound to its place afterwards.
struct Held {
  std::string target;
  int fd;
  bool dir;
};

std::string hold(const std::string &source, const std::string &target, std::vector<Held> &held) {
  // O_PATH refers to the node without opening the device, so /dev/tty can be held even with no
  // controlling terminal.
  int fd = open(source.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return failed("open " + source);
  struct stat st;
  bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  held.push_back({target, fd, dir});
  return "";
}

std::string bind_held(const Held &h) {
  std::string why = make_mount_point(h.target, h.dir);
  if (!why.empty()) return why;
  // The source's own path may now lead into the new tmpfs; the descriptor still leads to the
  // original.
  std::string from = "/proc/self/fd/" + std::to_string(h.fd);
  if (mount(from.c_str(), h.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return failed("bind " + h.target);
  return "";
}

std::string make_entry(const DevEntry &e) {
  std::string why = make_parents(e.path);
  if (!why.empty()) return why;
  if (e.kind == DevEntry::Symlink)
    return symlink(e.source.c_str(), e.path.c_str()) == 0 ? "" : failed("symlink " + e.path);
  int fd = open(e.path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return failed("create " + e.path);
  fchmod(fd, 0666); // whatever the umask
  close(fd);
  return "";
}

// Sources are opened inside the new namespace: a bind mount takes its
// source only from the caller's own namespace.
std::string hold_sources(const std::vector<DevEntry> &entries, std::vector<Held> &held) {
  for (const char *name : kBasicDevices) {
    std::string path = std::string("/dev/") + name;
    // A basic device the host lacks is skipped, whereas a missing Bind source is an error.
    if (access(path.c_str(), F_OK) == 0) {
      std::string why = hold(path, path, held);
      if (!why.empty()) return why;
    }
  }
  for (const DevEntry &e : entries) {
    if (e.kind != DevEntry::Bind) continue;
    std::string why = hold(e.source, e.path, held);
    if (!why.empty()) return why;
  }
  return "";
}

std::string build_dev(const std::vector<DevEntry> &entries, std::vector<Held> &held) {
  // Where / is a shared mount, root's tmpfs would otherwise spread to the host and cover its /dev.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("make mounts private");
  std::string why = hold_sources(entries, held);
  if (!why.empty()) return why;
  if (mount("devns", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
    return failed("tmpfs on /dev");
  for (const Held &h : held)
    if (!(why = bind_held(h)).empty()) return why;
  if (mkdir("/dev/shm", 01777) != 0 ||
      mount("devns-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    return failed("tmpfs on /dev/shm");
  // Made after /dev/shm is mounted, so an entry below it lands in that tmpfs instead of being
  // hidden under it.
  for (const DevEntry &e : entries)
    if (e.kind != DevEntry::Bind && !(why = make_entry(e)).empty()) return why;
  return "";
}

} // namespace

// Changes the calling process for good and undoes nothing on failure, so it belongs in a child
// about to exec. Paths are checked first: a bad one leaves the process as it was.
std::string enter_private_dev(const std::vector<DevEntry> &entries) {
  for (const DevEntry &e : entries)
    if (!valid_dev_path(e.path)) return "not a plain path under /dev: " + e.path;
  std::string why = enter_namespace();
  if (!why.empty()) return why;
  std::vector<Held> held;
  why = build_dev(entries, held);
  // Closed on success and failure alike; finished bind mounts do not need the descriptors.
  for (const Held &h : held)
    close(h.fd);
  return why;
}

// Tries it once with "true" and keeps the answer for the life of the process; "" means a private
// /dev works.
const std::string &private_dev_unavailable() {
  static std::optional<std::string> reason;
  if (reason) return *reason;
  Proc p(in_private_dev({"true"}, {}));
  ExitStatus s = p.wait(10000);
  if (!p.error().empty())
    reason = "no private /dev: " + p.error();
  else if (s.code != 0)
    reason = "no private /dev: the trial child failed";
  else
    reason = "";
  return *reason;
}

Proc::Options in_private_dev(std::vector<std::string> argv, std::vector<DevEntry> entries,
                             bool stdin_pipe) {
  Proc::Options o;
  o.argv = std::move(argv);
  o.stdin_pipe = stdin_pipe;
  // The hook owns the entries, since it runs after this function has returned.
  o.before_exec = [entries = std::move(entries)] { return enter_private_dev(entries); };
  return o;
}

Proc::Options on_terminal(Proc::Options o, const std::string &tty) {
  // The capture takes the earlier hook before the assignment replaces it. The terminal is opened
  // before that hook runs, so its path is looked up before a private /dev covers it.
  o.before_exec = [then = o.before_exec, tty]() -> std::string {
    const int fd = open(tty.c_str(), O_RDWR);
    if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0) return "no terminal at " + tty;
    return then ? then() : "";
  };
  return o;
}

Proc::Options in_private_dev_at(std::vector<std::string> argv, std::vector<DevEntry> entries,
                                const std::string &dir) {
  Proc::Options o = in_private_dev(std::move(argv), std::move(entries));
  // The directory is entered last, so it is resolved among the new mounts.
  o.before_exec = [enter = o.before_exec, dir] {
    std::string why = enter();
    if (why.empty() && chdir(dir.c_str()) != 0) why = "chdir " + dir;
    return why;
  };
  return o;
}

Hotplug::Hotplug() {
  chmod(dir_.path().c_str(), 0755); // reached by a program run as another user too
}

// Only the last component counts: "/dev/ttyUSB0" becomes "ttyUSB0" in dir_, and two paths ending
// in the same name would share one place.
std::string Hotplug::place(const std::string &path) const {
  return dir_.file(path.substr(path.rfind('/') + 1));
}

std::vector<DevEntry> Hotplug::entries(const std::vector<std::string> &paths) const {
  std::vector<DevEntry> e;
  for (const std::string &p : paths)
    e.push_back(dev_symlink(p, place(p)));
  return e;
}

// The node is resolved when a program follows the link, so inside a private /dev it is looked up
// there. Fails if the path is already plugged.
bool Hotplug::plug(const std::string &path, const std::string &node) {
  return symlink(node.c_str(), place(path).c_str()) == 0;
}

bool Hotplug::unplug(const std::string &path) {
  return unlink(place(path).c_str()) == 0;
}
