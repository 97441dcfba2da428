#pragma once

#include "engine/core/ChainParams.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvx
{
/** One stored parameter: its dotted key and how to read and write it on a record. Setters never
    clamp; whoever calls them sanitizes the record afterwards. */
struct Field
{
    std::string key;
    std::function<double (const ChainParams&)> get;
    std::function<void (ChainParams&, double)> set;
};

/** Key -> value map used by settings, preset files, share codes and backups. */
using ParamMap = std::map<std::string, double>;

/** The 111 parameter keys in their fixed order. Built once, thread-safe, never modified. */
const std::vector<Field>& fields();

/** Every key of the table with the record's value. */
ParamMap paramsToMap (const ChainParams& params);

/** The base with every present, finite value of the map written through the table, sanitized.
    Unknown keys are ignored. */
ChainParams paramsFromMap (const ParamMap& values, const ChainParams& base);

/** The conversions the setters use; defined for every double, NaN and infinities included. */
namespace paramconv
{
/** True from 0.5 up (NaN is false). */
bool toBool (double value) noexcept;
/** Nearest integer, halves away from zero; 0 when that does not fit 32 bits (or NaN). */
int toNearestInt (double value) noexcept;
/** Truncated toward zero; the lowest 32-bit integer when that does not fit (or NaN). */
int toTruncatedInt (double value) noexcept;
/** Rounded to the nearest float; beyond the float range +-infinity, NaN stays NaN. */
float toFloat (double value) noexcept;
} // namespace paramconv

} // namespace tvx
