/*
 * Freezes a descriptor into an immutable configuration and answers lookups and navigation checks
 * from it. The constructor dereferences the scheme, the host and the parsed server URL unchecked,
 * so it relies on make() having normalised the descriptor first. A new web folder produces a full
 * copy with one field replaced, and holders of the older object see no change. Lookups by key path
 * return copies, so a result may outlive the configuration it came from.
 */
#include "Keelson/Instance/KELInstanceConfiguration.h"

#include "Keelson/Instance/KeyPath.h"
#include "Platform/Text/UnicodeText.h"

namespace keelson {

using platform::Url;

namespace {

bool isLoggingEnabled(unsigned behavior, bool isDebug)
{
    switch (behavior) {
    case LoggingBehavior::production:
        return true;
    case LoggingBehavior::debug:
        return isDebug;
    default:
        return false;
    }
}

// The descriptor is normalised, so its scheme is a valid scheme name; a host that
// makes no URL with it gives way to "localhost" rather than to no origin at all.
Url makeLocalUrl(const std::string& scheme, const std::string& hostname)
{
    if (auto url = Url::parse(scheme + "://" + hostname))
        return *url;
    return *Url::parse(scheme + "://localhost");
}

Url appendingOptionalPath(const Url& url, const std::optional<std::string>& path)
{
    return path ? url.appendingPathComponent(*path) : url;
}

} // namespace

bool hostMatchesPattern(std::string_view pattern, std::string_view host)
{
    // Tested before splitting, because as a pattern of one label "*" would match only hosts of one
    // label, such as "localhost".
    if (pattern == "*")
        return true;
    // Host names reach the runtime in ASCII (international names in their "xn--"
    // form), so ASCII lower-casing is all that letter case needs.
    std::string lowerPattern = platform::asciiLowercase(pattern), lowerHost = platform::asciiLowercase(host);
    // The labels are views into the two lower-cased strings, so those must stay alive and
    // unchanged until the comparison ends.
    std::vector<std::string_view> patternLabels = dotSeparatedComponents(lowerPattern);
    std::vector<std::string_view> labels = dotSeparatedComponents(lowerHost);
    // A "*" label stands for exactly one label. "*.example.com" has three, so it matches
    // "app.example.com" but neither "example.com" with two nor "a.b.example.com" with four.
    if (patternLabels.size() != labels.size())
        return false;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (patternLabels[i] != "*" && patternLabels[i] != labels[i])
            return false;
    return true;
}

// Members are initialised in the order the class declares them. serverURL_ falls back to
// localURL_, so localURL_ has to stay declared before it.
KELInstanceConfiguration::KELInstanceConfiguration(const KELInstanceDescriptor& descriptor, bool isDebug)
    : loggingEnabled_(isLoggingEnabled(descriptor.loggingBehavior, isDebug)),
      scrollingEnabled_(descriptor.scrollingEnabled), zoomingEnabled_(descriptor.zoomingEnabled),
      allowLinkPreviews_(descriptor.allowLinkPreviews),
      handleApplicationNotifications_(descriptor.handleApplicationNotifications),
      isWebDebuggable_(descriptor.isWebDebuggable), hasInitialFocus_(descriptor.hasInitialFocus),
      deployDisabled_(descriptor.deployDisabled()),
      limitsNavigationsToAppBoundDomains_(descriptor.limitsNavigationsToAppBoundDomains),
      appendedUserAgentString_(descriptor.appendedUserAgentString),
      overridenUserAgentString_(descriptor.overridenUserAgentString), backgroundColor_(descriptor.backgroundColor),
      allowedNavigationHostnames_(descriptor.allowedNavigationHostnames),
      localURL_(makeLocalUrl(*descriptor.urlScheme, *descriptor.urlHostname)),
      serverURL_(descriptor.serverURL ? *Url::parse(*descriptor.serverURL) : localURL_),
      errorPath_(descriptor.errorPath), pluginConfigurations_(descriptor.pluginConfigurations),
      contentInsetAdjustmentBehavior_(descriptor.contentInsetAdjustmentBehavior), appLocation_(descriptor.appLocation),
      appStartPath_(descriptor.appStartPath), preferredContentMode_(descriptor.preferredContentMode),
      legacyConfig_(descriptor.legacyConfig)
{
}

std::shared_ptr<const KELInstanceConfiguration> KELInstanceConfiguration::make(KELInstanceDescriptor& descriptor,
                                                                               bool isDebug)
{
    // Normalising leaves a scheme and a host, and only a server URL that parses.
    descriptor.normalize();
    // The constructor is private, which std::make_shared cannot call, hence the plain new.
    return std::shared_ptr<const KELInstanceConfiguration>(new KELInstanceConfiguration(descriptor, isDebug));
}

std::shared_ptr<const KELInstanceConfiguration>
KELInstanceConfiguration::make(const KELInstanceConfiguration& configuration, Url appLocation)
{
    // The copy is mutable only while this function alone holds it; callers receive it as const, so
    // sharing it needs no further copying.
    std::shared_ptr<KELInstanceConfiguration> copy(new KELInstanceConfiguration(configuration));
    copy->appLocation_ = std::move(appLocation);
    return copy;
}

std::shared_ptr<const KELInstanceConfiguration> KELInstanceConfiguration::updatingAppLocation(Url appLocation) const
{
    return make(*this, std::move(appLocation));
}

Url KELInstanceConfiguration::appStartFileURL() const { return appendingOptionalPath(appLocation_, appStartPath_); }

Url KELInstanceConfiguration::appStartServerURL() const { return appendingOptionalPath(serverURL_, appStartPath_); }

std::optional<Url> KELInstanceConfiguration::errorPathURL() const
{
    if (!errorPath_)
        return std::nullopt;
    return localURL_.appendingPathComponent(*errorPath_);
}

std::optional<JSValue> KELInstanceConfiguration::getPluginConfigValue(std::string_view pluginName,
                                                                      std::string_view key) const
{
    // Both parts join into one path, so a dot inside the key goes a level deeper: "Camera" with
    // "size.width" reads width inside size inside Camera.
    std::string keyPath = std::string(pluginName) + "." + std::string(key);
    const JSValue* value = valueAtKeyPath(pluginConfigurations_, keyPath);
    return value ? std::optional<JSValue>(*value) : std::nullopt;
}

std::shared_ptr<const PluginConfig> KELInstanceConfiguration::getPluginConfig(std::string_view pluginName) const
{
    // A plugin that is missing, or whose entry is not an object, gets an empty configuration, so
    // callers receive a non-null pointer either way.
    const auto* object = valueAtKeyPath<JSObject>(pluginConfigurations_, pluginName);
    return std::shared_ptr<const PluginConfig>(new PluginConfig(object ? *object : JSObject{}));
}

std::optional<JSValue> KELInstanceConfiguration::getValue(std::string_view keyPath) const
{
    const JSValue* value = valueAtKeyPath(legacyConfig_, keyPath);
    return value ? std::optional<JSValue>(*value) : std::nullopt;
}

std::optional<std::string> KELInstanceConfiguration::getString(std::string_view keyPath) const
{
    // A value of another kind, such as a number or a boolean, gives nothing; it is not converted
    // to text.
    const auto* text = valueAtKeyPath<std::string>(legacyConfig_, keyPath);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool KELInstanceConfiguration::shouldAllowNavigationTo(std::string_view host) const
{
    // One matching pattern is enough and their order does not matter. An empty list allows no
    // host, and the instance's own local and server hosts get no special treatment here.
    for (const std::string& pattern : allowedNavigationHostnames_)
        if (hostMatchesPattern(pattern, host))
            return true;
    return false;
}

} // namespace keelson
