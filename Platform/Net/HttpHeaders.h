#pragma once

// HTTP header fields in the order they were written or received. A name may appear
// more than once (Set-Cookie does); names compare without regard to case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HttpHeaders {
public:
    struct Field {
        std::string name;
        std::string value;
        bool operator==(const Field&) const = default;
    };

    // Appends a field, keeping any others of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of that name with one field at the end.
    void set(std::string name, std::string value);
    // Removes every field of that name.
    void remove(std::string_view name);
    // The first field's value.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

} // namespace platform
