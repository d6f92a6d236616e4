/*
 * Sorts the words after a command's name into positionals, option values and flags, guided by the
 * command's declaration, and then serves them to the run function. Everything undeclared is
 * refused during parsing, so later lookups need not tell a misspelled option from an absent one.
 * The command's name is kept so that required can name it in its error.
 */
#include "tools/keelson-bundle/CommandLine.h"

#include "tools/keelson-bundle/ToolError.h"

namespace bundletool {

namespace {

[[noreturn]] void wrongUsage(const CommandDeclaration& declaration, const std::string& message)
{
    usageError(declaration.name + ": " + message + " (see keelson-bundle " + declaration.name + " --help)");
}

} // namespace

Arguments Arguments::parse(const CommandDeclaration& declaration, const std::vector<std::string>& words)
{
    Arguments arguments;
    arguments.command_ = declaration.name;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        // Reading goes on after the help word, so an unknown option beside it is still an error.
        if (word == "--help" || word == "-h") {
            arguments.help_ = true;
        } else if (word.starts_with("--")) {
            std::string option = word.substr(2);
            if (declaration.flagOptions.contains(option)) {
                arguments.flags_.insert(option);
            } else if (declaration.valueOptions.contains(option)) {
                if (index + 1 >= words.size())
                    wrongUsage(declaration, word + " needs a value");
                // The increment takes the next word as the value, whatever it begins with, and
                // keeps the loop from reading it again. emplace does not replace an earlier value,
                // which is how a repeated option is noticed. A repeated flag is harmless.
                if (!arguments.values_.emplace(option, words[++index]).second)
                    wrongUsage(declaration, word + " is given twice");
            } else {
                wrongUsage(declaration, "unknown option " + word);
            }
        } else {
            arguments.positionals_.push_back(word);
        }
    }
    if (arguments.help_)
        return arguments;
    const std::size_t count = arguments.positionals_.size();
    if (count < declaration.minimumPositionals)
        wrongUsage(declaration, "missing argument");
    // The maximum is also the index of the first surplus word: with a maximum of 2,
    // positionals_[2] is the third one.
    if (count > declaration.maximumPositionals)
        wrongUsage(declaration, "unexpected argument " + arguments.positionals_[declaration.maximumPositionals]);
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
