// The standard probe profile, linked into quelta.
#include "app.h"

const ProbeProfile kProbeProfile = {
    .trace_each_port = true,
    .settle_ms = 1500,
    .pause_between_ms = 0,
    .pause_after_ms = 100,
    .polls = 20,
    .poll_sleep_ms = 100,
    .found_line_has_id = true,
};
