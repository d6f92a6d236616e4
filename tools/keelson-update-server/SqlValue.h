#pragma once

// A value bound to a statement's parameter, as text; nullopt is NULL. Both
// engines convert the text to the column's type.

#include <optional>
#include <string>
#include <vector>

namespace update_server {

using SqlValue = std::optional<std::string>;
using SqlValues = std::vector<SqlValue>;

} // namespace update_server
