/*
 * Builds method table entries from a name or a selector, and settles which native function serves
 * an entry only when it is asked for.
 */
#include "Keelson/Plugin/KELPluginMethod.h"

#include "Keelson/Plugin/KELPlugin.h"

namespace keelson {

KELPluginMethod::KELPluginMethod(std::string name, std::string selector, std::string returnType, Entry entry)
    : name_(std::move(name)), selector_(std::move(selector)), returnType_(std::move(returnType)),
      entry_(std::move(entry))
{
}

KELPluginMethod::KELPluginMethod(std::string name, std::string returnType, Entry entry)
    : KELPluginMethod(name, name + ":", std::move(returnType), std::move(entry))
{
}

KELPluginMethod KELPluginMethod::withSelector(std::string_view selector, std::string returnType, Entry entry)
{
    // The last character goes whatever it is: "echo:" gives "echo", but "echo" would give "ech".
    std::string_view name = selector.empty() ? selector : selector.substr(0, selector.size() - 1);
    return KELPluginMethod(std::string(name), std::string(selector), std::move(returnType), std::move(entry));
}

// The entry's own binding wins; the built-in one is looked up by selector on each call.
KELPluginMethod::Entry KELPluginMethod::entry() const { return entry_ ? entry_ : KELPlugin::builtInEntry(selector_); }

} // namespace keelson
