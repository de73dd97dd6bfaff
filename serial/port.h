// port: the one serial line to the radio, raw at 9600 baud 8N1, non-blocking.
//
// Plain C link names: the operations and the port's state are shared
// with the application as ordinary globals.
#pragma once

#include <termios.h>

extern "C" {

extern const char *MODEMDEVICE;   // path of the device IniRs232 opens
extern int fdrs232;               // descriptor of the last open; -1 after a failed one or a close
extern struct termios newtermios; // line settings handed to the device

int IniRs232();                     // open, lock and set up MODEMDEVICE: 0, or -1 on failure
                                    // (fdrs232 -1 and errno from open() if the open failed,
                                    // or EWOULDBLOCK: another program holds the device)
int OpenLine(const char *path);     // the same open, lock and set-up of path, without trace
                                    // lines, into a descriptor of the caller's (fdrs232
                                    // untouched): it, or -1 with errno as IniRs232's (ENOTTY:
                                    // opened, but its set-up failed)
void PrintSerial(const char *text); // write text (without its zero) in one write()
int CloseRs232();                   // close fdrs232 (if any) and its lock; set it to -1; always 0
void DelayMs(int ms);               // sleep ms milliseconds
}
