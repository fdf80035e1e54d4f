#pragma once

#include <cctz/time_zone.h>

// Zones come from the system's IANA database, through the zone library.
using DisplayZone = cctz::time_zone;
