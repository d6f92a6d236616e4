/*
 * Checks one option of a call at a time and, when it does not pass, rejects the call on the spot.
 * The check against a set of texts first runs the check by kind, so presence and type are settled
 * before the text is compared. A caller has to return after false, since the call already has its
 * answer.
 */
#include "Keelson/Plugin/OptionChecks.h"

#include <algorithm>

namespace keelson {

namespace {

bool isOfKind(const JSValue& value, OptionKind kind)
{
    switch (kind) {
    case OptionKind::text:
        return value.is<std::string>();
    case OptionKind::boolean:
        return value.is<bool>();
    case OptionKind::number:
        return value.numericValue().has_value();
    }
    // Reached only when kind holds none of the enumerators.
    return false;
}

std::string kindName(OptionKind kind)
{
    switch (kind) {
    case OptionKind::text:
        return "text";
    case OptionKind::boolean:
        return "boolean";
    case OptionKind::number:
        return "number";
    }
    return "";
}

} // namespace

bool checkOption(KELPluginCall& call, std::string_view key, OptionKind kind, Presence presence)
{
    if (!call.hasOption(key)) {
        if (presence == Presence::optional)
            return true;
        call.reject("Must provide " + std::string(key), missingOptionCode);
        return false;
    }
    // getAny is dereferenced without a test because hasOption has just said the option is there.
    if (!isOfKind(*call.getAny(key), kind)) {
        call.reject(std::string(key) + " must be a " + kindName(kind), invalidOptionCode);
        return false;
    }
    return true;
}

bool checkOption(KELPluginCall& call, std::string_view key, const std::vector<std::string>& allowed, Presence presence)
{
    if (!checkOption(call, key, OptionKind::text, presence))
        return false;
    auto text = call.getString(key);
    // The first check passed, so no text here means an optional option that was left out.
    if (!text || std::find(allowed.begin(), allowed.end(), *text) != allowed.end())
        return true;
    std::string list;
    for (const auto& name : allowed)
        list += (list.empty() ? "" : ", ") + name;
    call.reject(std::string(key) + " must be one of " + list, invalidOptionCode);
    return false;
}

} // namespace keelson
