/*
 * Keeps header fields in one list in insertion order and finds them by a linear scan; every lookup
 * and removal matches names through sameName, so they agree on case.
 */
#include "Platform/Net/HttpHeaders.h"

#include <algorithm>
#include <strings.h>

namespace platform {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    // Equal sizes keep strncasecmp within both views, which need not end in NUL.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void HttpHeaders::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void HttpHeaders::set(std::string name, std::string value)
{
    // Removing must come before adding, or the new field would be erased with the old ones; the
    // add also moves name away.
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const Field& field) { return sameName(field.name, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const
{
    auto found =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) { return sameName(field.name, name); });
    return found == fields_.end() ? std::nullopt : std::optional<std::string>(found->value);
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const
{
    std::vector<std::string> result;
    for (const Field& field : fields_)
        if (sameName(field.name, name))
            result.push_back(field.value);
    return result;
}

bool HttpHeaders::contains(std::string_view name) const { return value(name).has_value(); }

} // namespace platform
