#pragma once
// The JSON writer lives in the core (json/JsonWriter.h); this name stays for the programs
// that include it by its old place.
#include "json/JsonWriter.h"
