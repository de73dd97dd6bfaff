#include "port.h"

#include <unistd.h>

void DelayMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
