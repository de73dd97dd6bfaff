// The radio panel application: its shared state and its steps.
#pragma once

// ---- Radio state ----------------------------------------------------------
extern int canal;      // the radio's channel, as last reported or stepped
extern int frecuencia; // the radio's frequency in tenths of a MHz

// ---- Radio link line buffers (also used by the device search) ------------
extern int tiempo1;       // tick divider: the reader drains when it drops below 0
extern char Binput[100];  // the line being assembled
extern char Binput2[10];  // each byte read; then the value text of a report (4 + zeros)
extern int ContadorI;     // bytes of the current line so far

// ---- Device search --------------------------------------------------------
constexpr int kPorts = 7;
constexpr const char *kRadioId = "RADIO1="; // the identification text
extern const char *const myport[kPorts]; // the serial devices tried, in order

// How the device search probes each device; each program links one.
struct ProbeProfile {
  bool trace_each_port;   // print "Test Port" and "->busqueda>" lines
  int settle_ms;          // after the open, before sending
  int pause_between_ms;   // between "\n\n" and the identification line
  int pause_after_ms;     // after the identification line
  int polls;              // times the input is read
  int poll_sleep_ms;      // sleep before each read
  bool found_line_has_id; // "<id> found at <path>" rather than "Radio found at <path>"
};
extern const ProbeProfile kProbeProfile;

int SearchPort(const char *id); // index in myport of the device that answered, or -1
extern bool port_busy[kPorts];  // held by another program when the search tried it
extern bool port_absent[kPorts]; // no node there when the search tried it

// What the search says on standard error of a device it could not open:
// how to get the right to (once for each group), or that it is in use.
void report_refused(const char *path, int err);
void report_in_use(const char *path);

// ---- The watch for the radio ------------------------------------------------
// Once the loop runs without a radio (none found, or lost), the watch looks
// for it again without ever blocking the loop: it retries the lost path and
// probes each of the seven paths whose node appears, one probe at a time,
// a step each tick. Devices present when it begins are not asked again.
void watch_begin(const char *lost); // the path the radio was lost at, or null
void watch_step();                  // one step; the radio found opens fdrs232
bool watching();                    // whether the watch runs

// ---- Shutdown ---------------------------------------------------------------
extern bool closing; // the window manager asked the window to close (during the search too)

// ---- Line assembly --------------------------------------------------------
// Bytes of a line kept before its LF: lines longer than this are cut, so
// neither Binput nor VARI can overflow.
constexpr int kReaderKeep = 80;    // text up to 79 bytes, then the byte the reader drops
constexpr int kDiscoveryKeep = 79; // text up to 79 bytes before the LF

// Adds one byte to the line in Binput; true when an LF completed it.
bool line_byte(char b, int keep);

// Reads what a probed device has sent, at most kDrainBytes; true once a
// line beginning "OK" came. Without a descriptor, fdrs232's.
bool probe_poll();
bool probe_poll(int fd);

// ---- Link reader ----------------------------------------------------------
// Bytes one drain reads at most. A radio at 9600 baud brings about 106
// between two drains, so even a drain held up for a second reads all it
// sent; a device that ignores the baud rate (a USB board, a pseudo-terminal)
// costs at most a hundred-odd repaints a drain and cannot keep the loop from
// its events. What is left waits in the kernel for the next drain.
constexpr int kDrainBytes = 1024;
void MiTimer();    // every eleventh call, drain the serial input line by line; a line
                   // that hung up or failed is closed and the panel shows no device;
                   // without a radio, every call steps the watch
void analizarIN(); // take a channel or a frequency from the line in VARI

// ---- Control panel --------------------------------------------------------
class Boton;
class TextoE;
class TextoS;
extern Boton *Bexit, *Bvolmas, *Bvolmenos;                  // EXIT and the volume buttons
extern Boton *Bsintoniamas, *Bsintoniamenos;                // channel up and down
extern Boton *Bbuscarmenos, *Bbuscarmas;                    // search down and up
extern TextoE *Efrecuencia, *Ecanal, *Edevice;              // the three fields
extern TextoS *Shercios, *Scanal, *Snombre;                 // the three labels

enum class Click { Nothing, Sent, Exit }; // what the click step did

void build_panel();                  // create the thirteen widgets
void Repaint();                      // paint the whole panel and copy it to the window
void forget_painting();              // something else drew into the framebuffer: the next
                                     // Repaint paints every widget
void refresh_fields();               // channel and frequency fields from canal, frecuencia
void show_device(const char *path);  // the device field
void show_no_device();               // the device field as it is without a radio
Click click_step(int x, int y);      // act on a fresh left press at (x, y)
