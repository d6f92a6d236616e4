#pragma once

// One entry of a plugin's method table: the name the page calls, how the page
// expects to be answered, and the native member function that serves the call.
//
//   {"echo", KELPluginReturnType::promise, &EchoPlugin::echo}
//
// An entry may be declared without a member function; a call to it is logged as a
// method the plugin does not respond to and stays unanswered.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace keelson {

class KELPlugin;
class KELPluginCall;
using KELPluginCallPtr = std::shared_ptr<KELPluginCall>;

// How the page's stub for a method answers: once ("promise"), any number of times
// through a callback ("callback"), or not at all ("none").
namespace KELPluginReturnType {
inline const std::string promise = "promise";
inline const std::string callback = "callback";
inline const std::string none = "none";
} // namespace KELPluginReturnType

class KELPluginMethod {
public:
    // The native entry point: a member function of one plugin class taking the call.
    // Copies share one binding.
    class Entry {
    public:
        Entry() = default;
        template <typename Plugin>
        Entry(void (Plugin::*member)(const KELPluginCallPtr&)) : binding_(std::make_shared<Member<Plugin>>(member))
        {
        }

        explicit operator bool() const { return binding_ != nullptr; }
        // True when the entry is bound and the plugin is of the class it was bound to.
        bool respondsTo(const KELPlugin& plugin) const { return binding_ && binding_->respondsTo(plugin); }
        // Only after respondsTo said true.
        void invoke(KELPlugin& plugin, const KELPluginCallPtr& call) const { binding_->invoke(plugin, call); }

    private:
        struct Binding {
            virtual ~Binding() = default;
            virtual bool respondsTo(const KELPlugin& plugin) const = 0;
            virtual void invoke(KELPlugin& plugin, const KELPluginCallPtr& call) const = 0;
        };
        template <typename Plugin>
        struct Member final : Binding {
            explicit Member(void (Plugin::*member)(const KELPluginCallPtr&)) : member(member) {}
            bool respondsTo(const KELPlugin& plugin) const override
            {
                if constexpr (std::is_same_v<Plugin, KELPlugin>)
                    return true;
                else
                    return dynamic_cast<const Plugin*>(&plugin) != nullptr;
            }
            void invoke(KELPlugin& plugin, const KELPluginCallPtr& call) const override
            {
                (static_cast<Plugin&>(plugin).*member)(call);
            }
            void (Plugin::*member)(const KELPluginCallPtr&);
        };

        std::shared_ptr<const Binding> binding_;
    };

    // From the method's name; its selector is the name followed by ":".
    KELPluginMethod(std::string name, std::string returnType, Entry entry = {});
    // From a selector text ("echo:"); the name is the selector without its last character.
    static KELPluginMethod withSelector(std::string_view selector, std::string returnType, Entry entry = {});

    const std::string& name() const { return name_; }
    // The native entry's name, shown when the plugin does not respond to it.
    const std::string& selector() const { return selector_; }
    const std::string& returnType() const { return returnType_; }
    // The bound member function; empty when declared without one. The built-in
    // methods (KELPlugin::builtInEntry) serve an empty entry whose selector is theirs.
    Entry entry() const;

private:
    KELPluginMethod(std::string name, std::string selector, std::string returnType, Entry entry);

    std::string name_;
    std::string selector_;
    std::string returnType_;
    Entry entry_;
};

} // namespace keelson
