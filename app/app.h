// The radio panel application's shared state.
#pragma once

extern int canal;      // the radio's channel, as last reported or stepped
extern int frecuencia; // the radio's frequency in tenths of a MHz
