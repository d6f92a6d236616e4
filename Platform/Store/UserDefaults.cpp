/*
 * Keeps the settings in memory and mirrors them to one JSON file. The constructor loads the file
 * once; after that, reads are answered from memory, while a change is made under the lock of
 * stored_ and followed by save(), which writes the whole dictionary. That lock is held during the
 * file write too, so readers wait for it. A value that cannot be encoded is rolled back by set(),
 * whereas a failed file write keeps the change and marks it as unsaved. The standard store is
 * created on first use from the path configured before.
 */
#include "Platform/Store/UserDefaults.h"

#include "Platform/Base/Fatal.h"
#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Store/PropertyValueJson.h"

#include <cstdio>

namespace platform {
namespace {

namespace fs = std::filesystem;

void logLine(const std::string& line) { std::fputs(("UserDefaults: " + line + "\n").c_str(), stderr); }

// The mutex guards both the configured path and the store, which stays null until the first
// standard().
struct StandardStore {
    std::mutex mutex;
    std::optional<fs::path> file;
    UserDefaults* store = nullptr;
};

// Never destroyed: code running during exit may still use the standard store.
StandardStore& standardStore()
{
    static auto* standard = new StandardStore;
    return *standard;
}

} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { load(); }

void UserDefaults::configureStandard(fs::path file)
{
    StandardStore& standard = standardStore();
    std::lock_guard lock(standard.mutex);
    // Naming the same file again is accepted. Paths compare by their text, not by the file they
    // lead to, so "a/b" and "a/./b" count as different. Until the store exists, a later call just
    // replaces the path.
    if (standard.store && standard.store->file() != file)
        fatal("UserDefaults: the standard store is already in use with " + standard.store->file().string() +
              "; it cannot move to " + file.string());
    standard.file = std::move(file);
}

UserDefaults& UserDefaults::standard()
{
    StandardStore& standard = standardStore();
    std::lock_guard lock(standard.mutex);
    // Created under the lock, so threads that arrive together get the same store and the file is
    // loaded once.
    if (!standard.store) {
        if (!standard.file)
            fatal("UserDefaults: standard() was called before configureStandard()");
        standard.store = new UserDefaults(*standard.file);
    }
    return *standard.store;
}

void UserDefaults::load()
{
    // No write of this file can be running yet, so any temporary file is a leftover.
    removeAtomicWriteLeftovers(file_);
    std::error_code error;
    // A missing file is the normal first start and is not logged. The error_code form keeps
    // exists() from throwing.
    if (!fs::exists(file_, error))
        return;
    auto contents = readWholeFile(file_);
    if (!contents) {
        logLine(contents.error().message + "; starting empty");
        return;
    }
    auto parsed = propertyValueFromJson(*contents);
    if (!parsed)
        return moveAside(parsed.error().message);
    if (!parsed->dictionary())
        return moveAside("the top level is not a JSON object");
    stored_.lock()->values = *parsed->dictionary();
}

// Renaming the damaged file keeps its content from being overwritten by the next save.
void UserDefaults::moveAside(const std::string& reason)
{
    auto moved = moveCorruptFileAside(file_);
    if (!moved)
        logLine(file_.string() + " is unreadable (" + reason + ") and " + moved.error().message + "; starting empty");
    else
        logLine(file_.string() + " is unreadable (" + reason + "); moved to " + moved->string() + ", starting empty");
}

std::optional<Error> UserDefaults::save(Stored& stored) const
{
    // Encoding comes before any file access, so a refused value changes neither the file nor the
    // unsaved flag.
    auto json = jsonFromPropertyDictionary(stored.values);
    if (!json)
        return json.error();
    std::error_code folderError;
    // A bare file name such as "a.json" has no parent folder to create. A folder that already
    // exists is no error.
    if (file_.has_parent_path())
        fs::create_directories(file_.parent_path(), folderError);
    std::optional<Error> writeError = folderError
        ? Error{"platform.file", folderError.value(),
                "cannot create the folder " + file_.parent_path().string() + ": " + folderError.message()}
        : writeFileAtomically(file_, *json);
    // Each write holds the whole dictionary, so one success also covers changes whose own write
    // failed earlier.
    stored.unsaved = writeError.has_value();
    if (writeError)
        logLine("cannot save " + file_.string() + " (" + writeError->message +
                "); the change is kept in memory and written again on the next change");
    return std::nullopt;
}

// Returns a copy made under the lock, so the result stays valid when another thread changes the
// key.
template <typename Kind>
std::optional<Kind> UserDefaults::typed(const std::string& key) const
{
    auto stored = stored_.lock();
    auto found = stored->values.find(key);
    if (found == stored->values.end())
        return std::nullopt;
    if (const Kind* value = std::get_if<Kind>(&found->second.storage()))
        return *value;
    return std::nullopt;
}

std::optional<PropertyValue> UserDefaults::object(const std::string& key) const
{
    auto stored = stored_.lock();
    auto found = stored->values.find(key);
    if (found == stored->values.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const { return typed<std::string>(key); }
std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const { return typed<std::int64_t>(key); }
std::optional<double> UserDefaults::real(const std::string& key) const { return typed<double>(key); }
std::optional<bool> UserDefaults::boolean(const std::string& key) const { return typed<bool>(key); }
std::optional<Bytes> UserDefaults::bytes(const std::string& key) const { return typed<Bytes>(key); }
std::optional<PropertyArray> UserDefaults::array(const std::string& key) const { return typed<PropertyArray>(key); }
std::optional<PropertyDictionary> UserDefaults::dictionary(const std::string& key) const
{
    return typed<PropertyDictionary>(key);
}

void UserDefaults::set(const std::string& key, PropertyValue value)
{
    auto stored = stored_.lock();
    // The old value is moved out, leaving an emptied entry that no reader can see while the lock
    // is held. If a key holds 1 and is set to NaN, save() refuses, and the 1 is put back; a key
    // that was new is erased again.
    std::optional<PropertyValue> previous;
    if (auto found = stored->values.find(key); found != stored->values.end())
        previous = std::move(found->second);
    stored->values.insert_or_assign(key, std::move(value));
    if (std::optional<Error> refused = save(*stored)) {
        if (previous)
            stored->values.insert_or_assign(key, std::move(*previous));
        else
            stored->values.erase(key);
        logLine("refused the value for \"" + key + "\": " + refused->message);
    }
}

void UserDefaults::remove(const std::string& key)
{
    auto stored = stored_.lock();
    // Removing an unknown key changes nothing, so the file is not rewritten.
    if (stored->values.erase(key) == 0)
        return;
    // What is left was all encodable before, so only the file write can fail, and that is remembered.
    save(*stored);
}

bool UserDefaults::synchronize()
{
    auto stored = stored_.lock();
    // Writes just when a change is pending. The flag is read again afterwards, because save()
    // clears it on success and leaves it set when the write fails again.
    if (stored->unsaved)
        save(*stored);
    return !stored->unsaved;
}

// The temporary lock lasts until the copy for the caller is complete.
PropertyDictionary UserDefaults::dictionaryRepresentation() const { return stored_.lock()->values; }

} // namespace platform
