#pragma once
// The --rate and --rates arguments of meterscope-bus, "2400E" and "2400E,300N", are read
// by the core's ParseRate and ParseRates beside the baud-rate and parity rows. (--link is
// the core's ParseLinkAddress.)
#include "bus/Codes.h"
