#pragma once

// A value bound to a statement's parameter, as text; nullopt is NULL. Both
// engines convert the text to the column's type.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update_server {

using SqlValue = std::optional<std::string>;
using SqlValues = std::vector<SqlValue>;
using SqlRows = std::vector<SqlValues>;

// One statement on the connection of the transaction under way: its rows (none
// for a command). Parameters are written "$1", "$2", ... (PostgreSQL's form;
// SQLite runs them as "?1", "?2", ...), so both engines run the same text.
using SqlQuery = std::function<SqlRows(const std::string& sql, const SqlValues& values)>;

} // namespace update_server
