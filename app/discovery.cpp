// The search for the radio among the serial devices.
#include "app.h"
#include "port.h"
#include "xxgrafi.h"

#include <algorithm>
#include <cerrno> // program_invocation_short_name
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char *const myport[kPorts] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1",
    "/dev/ttyACM2", "/dev/ttyS0",   "/dev/ttyS1",
};

namespace {

const ProbeProfile &profile = kProbeProfile;

// The search's sleeps are cut into slices of this length, after each of
// which the window manager is served: a close request ends the search
// within one slice.
constexpr int kServeEveryMs = 100;

// Ends the line just completed, keeping a CR before its LF, in VARI.
void close_probe_line() {
  Binput[ContadorI - 1] = 0;
  ContadorI = 0;
  memcpy(VARI, Binput, strlen(Binput) + 1);
}

} // namespace

bool probe_poll() {
  return probe_poll(fdrs232);
}

bool probe_poll(int fd) {
  // Bounded like a drain, so a device that streams without ever answering
  // cannot hold the search at one poll.
  for (int n = 0; n < kDrainBytes && read(fd, Binput2, 1) == 1; n++) {
    if (!line_byte(Binput2[0], kDiscoveryKeep)) continue;
    close_probe_line();
    if (VARI[0] == 'O' && VARI[1] == 'K') return true;
  }
  return false;
}

namespace {

// ---- Devices the user may not open -----------------------------------------
// The commonest reason a plugged-in radio is not found: the device is there
// but belongs to a group (dialout, on Debian) that the user is not in. Said
// on standard error, so that the trace stays as it is, once for each group:
// the same remedy opens every device of that group.
constexpr const char *kSerialGroup = "dialout"; // Debian's group for serial devices

gid_t refused_groups[kPorts];
int refused_group_count = 0;

bool reported(gid_t group) {
  for (int i = 0; i < refused_group_count; i++)
    if (refused_groups[i] == group) return true;
  // The watch reports devices for as long as the panel runs: past the
  // table's room a group is said again rather than written beyond it.
  if (refused_group_count < kPorts) refused_groups[refused_group_count++] = group;
  return false;
}

std::string group_name(gid_t group) {
  const struct group *g = getgrgid(group);
  return g ? g->gr_name : std::to_string(group);
}

std::string user_name(uid_t user) {
  const struct passwd *p = getpwuid(user);
  return p ? p->pw_name : std::to_string(user);
}

// Joining the group helps only where the group may read and write, and
// nobody should be told to join root's.
bool group_opens(const struct stat &st) {
  return st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
}

// Who may open the device for reading and writing (root always may).
std::string owner_alone(const struct stat &st) {
  const bool owner_opens = (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
  return owner_opens ? user_name(st.st_uid) : "root";
}

void report_group(const char *path, int err, gid_t gid) {
  const std::string group = group_name(gid);
  fprintf(stderr,
          "%s: cannot open %s: %s; to use it, join its group %s with sudo usermod -aG %s "
          "\"$USER\", then log in again\n",
          program_invocation_short_name, path, strerror(err), group.c_str(), group.c_str());
}

// No group to join would open it: its mode has to change, for good with a
// udev rule that matches this device alone (its kernel name), and the user
// join the group the rule gives it to.
void report_owner_only(const char *path, int err, const struct stat &st) {
  const std::string group = st.st_gid != 0 ? group_name(st.st_gid) : kSerialGroup;
  const char *slash = strrchr(path, '/');
  fprintf(stderr,
          "%s: cannot open %s: %s; only %s may open it (mode %03o, group %s): a udev rule such as "
          "KERNEL==\"%s\", GROUP=\"%s\", MODE=\"0660\" in /etc/udev/rules.d gives it to the "
          "group %s, which you join with sudo usermod -aG %s \"$USER\", then log in again\n",
          program_invocation_short_name, path, strerror(err), owner_alone(st).c_str(),
          static_cast<unsigned>(st.st_mode & 0777), group_name(st.st_gid).c_str(),
          slash ? slash + 1 : path, group.c_str(), group.c_str(), group.c_str());
}

} // namespace

void report_refused(const char *path, int err) {
  struct stat st;
  if (stat(path, &st) != 0) return;
  if (!group_opens(st))
    report_owner_only(path, err, st);
  else if (!reported(st.st_gid))
    report_group(path, err, st.st_gid);
}

// Another program (a terminal program, another panel) holds the device's
// lock: passed over like a device that does not open, and named.
void report_in_use(const char *path) {
  fprintf(stderr, "%s: cannot open %s: in use by another program\n", program_invocation_short_name,
          path);
}

bool port_busy[kPorts];
bool port_absent[kPorts];

namespace {

bool in_use_now = false; // the device just tried was held by another program
bool absent_now = false; // the device just tried had no node

// Opens MODEMDEVICE; says why not when the user lacks the right to, or
// another program has it.
bool open_device() {
  if (IniRs232() == 0) return true;
  const int err = errno;
  if (fdrs232 >= 0) return false; // opened, but not a serial line: its Error RS line says so
  absent_now = err == ENOENT;
  if (err == EACCES || err == EPERM) report_refused(MODEMDEVICE, err);
  if (err == EWOULDBLOCK) {
    report_in_use(MODEMDEVICE);
    in_use_now = true;
  }
  return false;
}

// Sleeps ms while the X queue waits for the loop, but for the window
// manager's messages: its pings are answered and its close request ends
// the search. False once the window is closing.
bool search_sleep(int ms) {
  for (int left = ms; left > 0 && !closing; left -= kServeEveryMs) {
    DelayMs(std::min(left, kServeEveryMs));
    if (serve_manager()) closing = true;
  }
  return !closing;
}

bool send_identification(const char *request) {
  if (!search_sleep(profile.settle_ms)) return false;
  PrintSerial("\n\n");
  if (!search_sleep(profile.pause_between_ms)) return false;
  PrintSerial(request);
  return search_sleep(profile.pause_after_ms);
}

// Opens MODEMDEVICE and asks it for the radio's answer.
bool probe(const char *id, const char *request) {
  if (profile.trace_each_port) printf("Test Port %s\n", MODEMDEVICE);
  if (!open_device()) return false;
  if (profile.trace_each_port) printf("->busqueda>%s   %s\n", MODEMDEVICE, id);
  if (!send_identification(request)) return false;
  ContadorI = 0;
  for (int i = 0; i < profile.polls; i++) {
    if (!search_sleep(profile.poll_sleep_ms)) return false;
    if (probe_poll()) return true;
  }
  return false;
}

void print_found(const char *id) {
  if (profile.found_line_has_id)
    printf("%s found at %s\n", id, MODEMDEVICE);
  else
    printf("Radio found at %s\n", MODEMDEVICE);
}

} // namespace

int SearchPort(const char *id) {
  char request[15]; // the identification text and its LF
  snprintf(request, sizeof request, "%s\n", id);
  printf("Search serial\n");
  for (int i = 0; i < kPorts; i++) {
    MODEMDEVICE = myport[i];
    in_use_now = absent_now = false;
    bool found = probe(id, request);
    port_busy[i] = in_use_now;
    port_absent[i] = absent_now;
    if (found) print_found(id);
    CloseRs232();
    if (found) return i;
    if (closing) return -1; // the program ends without a word of the search's end
  }
  printf("Radio no found \n");
  return -1;
}
