#include "tools/keelson-bundle/CommandLine.h"

#include "tools/keelson-bundle/ToolError.h"

namespace bundletool {

namespace {

[[noreturn]] void wrongUsage(const CommandSpec& spec, const std::string& message)
{
    usageError(spec.name + ": " + message + " (see keelson-bundle " + spec.name + " --help)");
}

} // namespace

Arguments Arguments::parse(const CommandSpec& spec, const std::vector<std::string>& words)
{
    Arguments arguments;
    arguments.command_ = spec.name;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--help" || word == "-h") {
            arguments.help_ = true;
        } else if (word.starts_with("--")) {
            std::string option = word.substr(2);
            if (spec.flagOptions.contains(option)) {
                arguments.flags_.insert(option);
            } else if (spec.valueOptions.contains(option)) {
                if (index + 1 >= words.size())
                    wrongUsage(spec, word + " needs a value");
                if (!arguments.values_.emplace(option, words[++index]).second)
                    wrongUsage(spec, word + " is given twice");
            } else {
                wrongUsage(spec, "unknown option " + word);
            }
        } else {
            arguments.positionals_.push_back(word);
        }
    }
    if (arguments.help_)
        return arguments;
    const std::size_t count = arguments.positionals_.size();
    if (count < spec.minimumPositionals)
        wrongUsage(spec, "missing argument");
    if (count > spec.maximumPositionals)
        wrongUsage(spec, "unexpected argument " + arguments.positionals_[spec.maximumPositionals]);
    return arguments;
}

std::optional<std::string> Arguments::value(const std::string& option) const
{
    auto found = values_.find(option);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::string Arguments::required(const std::string& option) const
{
    auto found = value(option);
    if (!found)
        usageError(command_ + ": --" + option + " is required (see keelson-bundle " + command_ + " --help)");
    return *found;
}

} // namespace bundletool
