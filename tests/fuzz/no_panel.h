// The fast line target's stand-in for the panel: what it counted.
#pragma once

extern long repaints;  // Repaint() calls so far
extern long refreshes; // refresh_fields() calls so far

// Takes canal and frecuencia as they are now as the values no line has set.
void forget_reports();
