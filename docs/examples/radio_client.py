#!/usr/bin/env python3
"""Tunes the radio on PORT to CHANNEL (0 to 210) and prints its report.

usage: radio_client.py PORT CHANNEL

Needs Debian's python3-serial. PORT is the radio's device (/dev/ttyACM0,
say) or the line quelta-board prints first (a /dev/pts/ path).
"""
import errno
import sys
import termios
import time

import serial

IDENTIFY = b"RADIO1=\n"
OK_WAIT = 4.0  # s: a bootloader runs first after the reset on open
REPORT_WAIT = 12.0  # s: a command waits behind a seek, which can take seconds


def open_radio(port):
    # exclusive: a flock, as the panel and picocom take, so that two
    # programs never share the radio's replies.
    line = serial.Serial(port, 9600, timeout=0.5, exclusive=True)
    # The driver starts with HUPCL set: our close would then drop DTR and
    # the next open reset an Uno. Cleared, only the first open resets it.
    attrs = termios.tcgetattr(line.fd)
    attrs[2] &= ~termios.HUPCL
    termios.tcsetattr(line.fd, termios.TCSANOW, attrs)
    return line


def lines_until(line, wait):
    """The lines that come within `wait` seconds, CR LF removed."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        text = line.readline()
        if text.endswith(b"\n"):
            yield text.rstrip(b"\r\n").decode("ascii", "replace")


def identify(line):
    # A board reset by the open says OK by itself once its firmware runs
    # (the question may go to the bootloader); one not reset answers it.
    line.write(IDENTIFY)
    return any(text.startswith("OK") for text in lines_until(line, OK_WAIT))


def tune(line, channel):
    # The state report that follows every OK may come first: only the
    # Canal= of the channel asked is the answer.
    line.write(b"ncanal=%d\n" % channel)
    answered = False
    for text in lines_until(line, REPORT_WAIT):
        if text == "Canal=%d" % channel:
            answered = True
        elif answered and text.startswith("Frecuencia="):
            return int(text[len("Frecuencia="):])
    return None


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit() or int(sys.argv[2]) > 210:
        sys.exit(__doc__.strip().splitlines()[2])
    port, channel = sys.argv[1], int(sys.argv[2])
    try:
        line = open_radio(port)
    except serial.SerialException as error:
        if error.errno == errno.EWOULDBLOCK:  # the lock of another program
            sys.exit("radio_client: %s is in use by another program" % port)
        sys.exit("radio_client: %s" % error)
    with line:
        if not identify(line):
            sys.exit("radio_client: no radio answers on %s" % port)
        print("radio on %s" % port)
        tenths = tune(line, channel)
        if tenths is None:
            sys.exit("radio_client: no report of channel %d" % channel)
        print("channel %d: %d.%d MHz" % (channel, tenths // 10, tenths % 10))


if __name__ == "__main__":
    main()
