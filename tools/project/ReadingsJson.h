#pragma once
// "meterscope-project readings --json": the readings rows as one JSON array.
#include <string>
#include <vector>

#include "project/Readings.h"

namespace ms::cli {

// [{"primary address": "1", ..., "value": 269, "unit": "m³", ...}, ...]: the CSV's columns
// as keys; "value" is a number where the record gives one, else a string.
std::string ReadingsJson(const std::vector<ReadingRow>& rows);

}  // namespace ms::cli
