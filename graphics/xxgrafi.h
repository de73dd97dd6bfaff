// xxgrafi: a small graphics library over Xlib.
//
// One display connection, one fixed-size window and one offscreen
// framebuffer per process, all held in the module-level variables below.
// Callers set the drawing state (target, colours, font scale) and then
// call the plain drawing functions. Nothing reaches the screen until
// redraw() brings the window in line with the whole framebuffer.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>

// ---- X resources, set when a window is opened ----------------------------
extern Display *Midisplay;         // the display connection
extern int Mipantalla;             // the connection's default screen number
extern Window Miventana;           // the library's window
extern GC Migc;                    // the screen's default GC, used for every window draw
extern Visual *Mivisual;           // the screen's default visual
extern int Midepth;                // the screen's default depth; selects the pixel format
extern XSetWindowAttributes Miattr; // attributes given at window creation
extern unsigned long Mimask;       // attribute value mask given at creation; opening ORs into it
extern Font Mifont;                // the X core font last loaded by setfont
extern XGCValues Migcv;            // record through which setcolor changes Migc
extern XColor Micolor;             // record through which igetcolors allocates colours

// ---- Geometry and framebuffer ---------------------------------------------
extern int wXWIN, hXWIN;           // size that mode(-1) opens; init() sets them
extern int Wancho, Walto;          // width and height of window and framebuffer
extern int nbscreen;               // bytes per framebuffer pixel: 1, 2 or 4
extern int tamaBuffer;             // framebuffer size in bytes
extern unsigned char *pixmapBuffer; // the framebuffer memory, owned by the library (shared with a local server)
extern unsigned char *pvx;         // framebuffer base for the pixel writers (= pixmapBuffer)
extern XImage *offscreenBuffer;    // the framebuffer as described to X
extern unsigned framebuffers_opened; // framebuffers opened so far: what was drawn into another is gone

// ---- Drawing state --------------------------------------------------------
extern int SETBUFFER;              // 1 = draw into the framebuffer, else onto the window
extern int INK;                    // foreground palette index
extern int PAPER;                  // background palette index (behind text)
extern int FONTX, FONTY;           // horizontal and vertical scale of the bitmap font
extern int FONTXX, FONTYY;         // cell of the X core font selected into Migc

// ---- Input state ----------------------------------------------------------
extern XEvent *Mievent;            // the event being dispatched
extern char INKEY;                 // text character of the last key pressed, 0 = none
extern int INKEY2;                 // keycode of the last key pressed, 0 = none
extern char NINKEY;                // text character of the last key released, 0 = none
extern int NINKEY2;                // keycode of the last key released, 0 = none
extern int XMOUSE, YMOUSE;         // pointer position as of the last motion event
extern int KMOUSE;                 // button held: 0 none, 1 left, 2 middle/right, else X's number
extern int CMOUSE;                 // 1 when the last mouse() call saw position or button change

// ---- Shared text buffer ---------------------------------------------------
extern char VARI[80];              // scratch text shared with the application

// ---- Palette --------------------------------------------------------------
extern unsigned char pal[800];     // 256 entries of 6-bit red, green, blue
extern const unsigned char tleta[48]; // the 16 base colours
extern int ICOLOR[256];            // X pixel value allocated for each palette entry
extern int I2COLOR[256];           // framebuffer element value for each entry (depth > 8)

// ---- Pixel writers' working pointers --------------------------------------
extern unsigned char *pv;          // cursor over 1-byte elements
extern unsigned short *pvs;        // cursor over 2-byte elements
extern unsigned int *pvi;          // cursor over 4-byte elements
extern unsigned char *pv1;         // end of the framebuffer as 1-byte elements (set by impri)
extern unsigned short *pvs1;       // end of the framebuffer as 2-byte elements (set by impri)
extern unsigned int *pvi1;         // end of the framebuffer as 4-byte elements (set by impri)

// ---- Bitmap font ----------------------------------------------------------
extern unsigned char tabla[2040];  // glyph table: 255 glyphs of 8 rows, codes 0..254
extern const unsigned char dataFont[2040]; // the built-in font
extern FILE *pf;                   // font file handle while loadfont reads

// ---- Window, framebuffer, events and clock --------------------------------
void init(int w, int h);           // store w, h in wXWIN, hXWIN and open with mode(-1)
void mode(int n);                  // 2 or 3: close; 10: 640x480; -1: wXWIN x hXWIN; else 320x200
void redraw();                     // make the window show the whole framebuffer: send what changed
void redrawwithin(int x, int y, int w, int h); // the same where only that part can have changed
                                   // since the last redraw: only it is compared (none if empty)
void redrawarea(int x, int y, int w, int h); // copy that part of the framebuffer (an exposure)
void setfont(const char *name);    // select an X core font and set FONTXX/YY, FONTX/Y
void do_KeyPress();                // record the key press Mievent points at
void do_KeyRelease();              // record the key release Mievent points at
char inkey();                      // return INKEY and clear it
int inkey2();                      // return INKEY2 and clear it
char xinkey();                     // wait for the next event, record keys, return inkey()
void mouse(int code);              // record the pointer event Mievent points at (3/9, 4, 5)
int Ctime();                       // centisecond clock, 0..409599
void waitm(int us);                // sleep us microseconds
void waitx(int n);                 // busy-wait 4*n centiseconds (n 0..125)
void waits(int s);                 // busy-wait s seconds (s 0..5)

// ---- The window and its manager (window_manager.cpp) -----------------------
// Each looks at one kind of event and leaves every other alone. A size or
// state the manager imposes is asked away once, then accepted.
bool is_close_request(const XEvent &e);  // the manager's close button (WM_DELETE_WINDOW)
bool answer_ping(const XEvent &e);       // _NET_WM_PING: answered; true if it was one
void keep_size(const XEvent &e);         // a ConfigureNotify that resized the window: ask it back
void keep_normal_state(const XEvent &e); // _NET_WM_STATE maximised or full screen: ask out of it
void review_window();                    // after the first paint: the size and state of map time
bool serve_manager();                    // in the search: pings answered; true on a close request

// ---- Palette and colour mapping -------------------------------------------
void paleta();                     // load the base colours into pal[0..15] and allocate
void paletapal();                  // allocate after a caller changed pal
void igetcolors();                 // allocate all 256 entries, fill ICOLOR and I2COLOR
void setcolor();                   // bring Migc's colours in line with INK and PAPER

// ---- Drawing primitives ---------------------------------------------------
void plot(int x, int y);                       // one point in INK
void line(int x1, int y1, int x2, int y2);     // a line in INK, both ends included
void box(int x1, int y1, int x2, int y2);      // a rectangle's outline in INK
void bar(int x1, int y1, int x2, int y2);      // a filled rectangle in INK
void clear(unsigned char k);                   // the whole picture in colour k

// ---- Bitmap text ----------------------------------------------------------
void impri(int x, int y, unsigned char c);     // one character cell at (x, y)
void printc(int x, int y, const char *s);      // a text from (x, y) to the right
void printn(int x, int y, long n);             // a number in decimal
int loadfont(const char *path);                // 0: file read, 1: built-in font taken
void error(int code);                          // one of four fixed messages at (0, 0)
