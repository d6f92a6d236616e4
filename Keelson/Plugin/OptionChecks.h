#pragma once

// Checks of a call's options that reject the call when they fail, with codes a
// page can test:
//   "MISSING_OPTION"  a required option is missing (or null): "Must provide <key>"
//   "INVALID_OPTION"  an option of the wrong kind, "<key> must be a <kind>", or a
//                     text outside its set, "<key> must be one of A, B, C"
// Each answers whether the call may go on; after false the call is answered.

#include "Keelson/Plugin/KELPluginCall.h"

#include <string>
#include <string_view>
#include <vector>

namespace keelson {

inline const std::string missingOptionCode = "MISSING_OPTION";
inline const std::string invalidOptionCode = "INVALID_OPTION";

enum class OptionKind { text, boolean, number };
enum class Presence { optional, required };

// The option is of the kind, or absent (null counts as absent) and optional.
bool checkOption(KELPluginCall& call, std::string_view key, OptionKind kind, Presence presence);

// The same for a text option that must also be one of the allowed texts.
bool checkOption(KELPluginCall& call, std::string_view key, const std::vector<std::string>& allowed, Presence presence);

} // namespace keelson
