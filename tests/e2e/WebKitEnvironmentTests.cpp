// The start-up check that decides whether WebKit's sandbox can run, with real
// processes standing in for bubblewrap.

#include "Platform/Gtk/WebKitEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::string disableSandbox = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// Sets or clears a variable for one test and puts the old value back afterwards.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        if (const char* old = g_getenv(name_.c_str()))
            old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            g_setenv(name_.c_str(), value->c_str(), TRUE);
        else
            g_unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

TEST(WebKitEnvironment, DisablesTheSandboxOnlyWhenBubblewrapFailsAndTheUserSaidNothing)
{
    struct Case {
        const char* bubblewrap;
        std::optional<std::string> preset;
        bool expectSandboxDisabledByUs;
        std::optional<std::string> expectedValue;
    };
    const std::vector<Case> cases = {
        {"/bin/true", std::nullopt, false, std::nullopt}, // a bubblewrap that works
        {"/bin/false", std::nullopt, true, "1"}, // one that cannot build namespaces
        {"/nonexistent/bwrap", std::nullopt, true, "1"}, // none at all
        {"/bin/false", std::string("0"), false, std::string("0")}, // the user's word stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bubblewrap) + " preset " + c.preset.value_or("<unset>"));
        ScopedVariable variable(disableSandbox, c.preset);

        auto applied = platform::gtk::prepareWebKitEnvironment(c.bubblewrap);

        EXPECT_EQ(applied,
                  c.expectSandboxDisabledByUs ? std::vector<std::string>{disableSandbox} : std::vector<std::string>{});
        const char* value = g_getenv(disableSandbox.c_str());
        EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.expectedValue);
    }
}

} // namespace
