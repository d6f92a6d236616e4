#pragma once

// The user-defaults store: a dictionary of property values kept in one JSON file.
//
// Every change is written to the file, atomically, before set() or remove() returns, so
// a crash loses nothing that was set. Missing folders are created on the way. When a
// write fails the change stays in memory, a line goes to stderr, and the next change or
// synchronize() writes the whole store again. A value JSON cannot hold (a real that is
// not finite, text that is not UTF-8, nesting deeper than maximumJsonNesting) is refused
// with a line on stderr, and the key keeps what it had.
//
// A file that does not read as a JSON object is moved aside to
// "<file>.corrupt-<UTC time>", reported on stderr, and the store starts empty.
//
// All calls are thread-safe; one mutex guards the values and the writes. One store per
// file: two stores or processes on the same file overwrite each other's changes.

#include "Platform/Base/Error.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/Threads/Guarded.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
public:
    // Reads `file` if it exists; creates it on the first change.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store. The host names its file once, before the first
    // standard(); standard() before that, or naming another file after it, is a
    // program error that stops the program.
    static void configureStandard(std::filesystem::path file);
    static UserDefaults& standard();

    std::optional<PropertyValue> object(const std::string& key) const;
    // Typed reads: a value of another kind reads as absent, as a missing one does.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> real(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<Bytes> bytes(const std::string& key) const;
    std::optional<PropertyArray> array(const std::string& key) const;
    std::optional<PropertyDictionary> dictionary(const std::string& key) const;

    void set(const std::string& key, PropertyValue value);
    void remove(const std::string& key);

    // Writes the store again if an earlier write failed; true when the file holds
    // every change.
    bool synchronize();

    PropertyDictionary dictionaryRepresentation() const;
    const std::filesystem::path& file() const { return file_; }

private:
    template <typename Kind>
    std::optional<Kind> typed(const std::string& key) const;
    void load();
    void moveAside(const std::string& reason);
    struct Stored {
        PropertyDictionary values;
        // A write failed: the file lacks the latest changes.
        bool unsaved = false;
    };
    // Writes the values (the caller holds their lock); returns the error when they
    // cannot be encoded as JSON. A failed file write is not returned but remembered
    // in stored.unsaved.
    std::optional<Error> save(Stored& stored) const;

    const std::filesystem::path file_;
    Guarded<Stored> stored_;
};

} // namespace platform
