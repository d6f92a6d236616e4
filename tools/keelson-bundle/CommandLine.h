#pragma once

// The command line of one command: positional arguments, "--name VALUE" options and
// "--name" flags, checked against what the command declares. Anything undeclared,
// an option without its value or the wrong number of positionals is a usage error.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bundletool {

struct CommandDeclaration {
    std::string name;
    std::string help; // the whole "--help" text
    std::set<std::string> valueOptions;
    std::set<std::string> flagOptions;
    std::size_t minimumPositionals = 0;
    std::size_t maximumPositionals = 0;
};

class Arguments {
public:
    // Throws a usage error. "--help" anywhere makes wantsHelp() true and skips the
    // count checks, so "pack --help" works without a folder.
    static Arguments parse(const CommandDeclaration& declaration, const std::vector<std::string>& words);

    bool wantsHelp() const { return help_; }
    const std::vector<std::string>& positionals() const { return positionals_; }
    std::optional<std::string> value(const std::string& option) const;
    // The value, or a usage error naming the missing option.
    std::string required(const std::string& option) const;
    bool flag(const std::string& option) const { return flags_.contains(option); }

private:
    std::string command_;
    bool help_ = false;
    std::vector<std::string> positionals_;
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

} // namespace bundletool
