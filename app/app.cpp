/*
 * Gives the shared state its starting values: channel 0, 103.5 MHz, not closing.
 */
#include "app.h"

int canal = 0;
int frecuencia = 1035;
bool closing = false;
