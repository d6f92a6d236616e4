/*
 * Streams an XML document through GLib's markup parser, whose start-element callback collects
 * preferences straight into the settings map. File input is loaded whole and then takes the same
 * path as text. Lookups read the map left by the latest parse, and the boolean lookup interprets
 * the text the plain one finds.
 */
#include "Keelson/Legacy/LegacyConfigParser.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Text/UnicodeText.h"

#include <glib.h>

#include <cstring>
#include <variant>

namespace keelson {

namespace {

void startElement(GMarkupParseContext*, const char* element, const char** names, const char** values, gpointer userData,
                  GError**)
{
    if (std::strcmp(element, "preference") != 0)
        return;
    const char* name = nullptr;
    const char* value = nullptr;
    for (std::size_t i = 0; names[i]; ++i) {
        if (std::strcmp(names[i], "name") == 0)
            name = values[i];
        else if (std::strcmp(names[i], "value") == 0)
            value = values[i];
    }
    // Only the pointers are tested, so an empty value is stored while a missing attribute skips
    // the element. The lower-casing must match the one in setting(), or lookups would miss.
    if (name && value)
        (*static_cast<std::map<std::string, std::string>*>(userData))[platform::asciiLowercase(name)] = value;
}

} // namespace

bool LegacyConfigParser::parseFile(const std::filesystem::path& file)
{
    auto loaded = platform::loadFileBytes(file, platform::FileBytesAccess::readAtOnce);
    if (!loaded) {
        // parseDocument is not reached on this path, so the settings of an earlier parse have to
        // be dropped here.
        settings_.clear();
        error_ = loaded.error().message;
        return false;
    }
    const auto& contents = *loaded;
    return parseDocument(std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

bool LegacyConfigParser::parseDocument(std::string_view document)
{
    settings_.clear();
    error_.clear();
    static const GMarkupParser handlers = {startElement, nullptr, nullptr, nullptr, nullptr};
    platform::GlibHandle<GMarkupParseContext, g_markup_parse_context_free> context(
        g_markup_parse_context_new(&handlers, G_MARKUP_PREFIX_ERROR_POSITION, &settings_, nullptr));
    GError* failure = nullptr;
    // An empty view may carry a null pointer, which GLib does not accept as text.
    const char* text = document.empty() ? "" : document.data();
    // The end step reports what only shows once the input stops, such as an unclosed element or an
    // empty document. It is skipped after a failed parse, so the error is set at most once.
    bool parsed = g_markup_parse_context_parse(context.get(), text, static_cast<gssize>(document.size()), &failure) &&
        g_markup_parse_context_end_parse(context.get(), &failure);
    if (!parsed)
        error_ = platform::GlibError(failure)->message;
    return parsed;
}

std::optional<std::string> LegacyConfigParser::setting(std::string_view name) const
{
    auto found = settings_.find(platform::asciiLowercase(name));
    if (found == settings_.end())
        return std::nullopt;
    return found->second;
}

bool LegacyConfigParser::booleanSetting(std::string_view name) const
{
    auto value = setting(name);
    return value && textBooleanValue(*value);
}

bool textBooleanValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && platform::isAsciiSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // "-05" passes its sign and zero and is decided by '5', so true; "0.5" stops at the dot and is
    // false.
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i == text.size())
        return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace keelson
