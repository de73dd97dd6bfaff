/* The millisecond clock (clock_ms in platform.h): timer 0, whose interrupt
 * also wakes the CPU from idle sleep every millisecond. */
#ifndef QUELTA_CLOCK_H
#define QUELTA_CLOCK_H

void clock_init(void);

#endif
