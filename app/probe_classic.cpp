// The classic probe profile, linked into quelta-classic.
#include "app.h"

const ProbeProfile kProbeProfile = {
    .trace_each_port = false,
    .settle_ms = 1000,
    .pause_between_ms = 100,
    .pause_after_ms = 100,
    .polls = 10,
    .poll_sleep_ms = 200,
    .found_line_has_id = false,
};
