/*
 * Gives each unit kind its settings key, defaulting to time's.
 */
#include "channel/InstrumentUnits.h"

const char* InstrumentUnits::key(Kind kind) {
    switch (kind) {
    case kFlux: return "fluxunits:";
    case kTemperature: return "tempunits:";
    default: return "timeunits:";
    }
}
