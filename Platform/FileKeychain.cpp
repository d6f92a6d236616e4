/*
 * Keeps keychain items in one JSON file inside a private folder and answers from a copy in memory.
 * The constructor runs open(), which checks ownership and permissions, loads the store and settles
 * usable_; while that is false, adding, querying and removing all give ioFailure. A change is made
 * on a copy of items_, serialized whole and written to disk, and only then taken into memory. The
 * three item methods hold mutex_ for their full run, and commit relies on its caller holding it.
 */
#include "Platform/FileKeychain.h"

#include <glib.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

// The atomic write and the JSON form below are private to the file store for now;
// they move onto the shared atomic-file and JSON modules once those exist.

namespace platform {

namespace {

// Written by serializeStore and demanded by StoreReader::Uint; with a new number here, existing
// stores no longer parse and open() moves them aside.
constexpr unsigned storeVersion = 1;
constexpr mode_t folderMode = 0700;
constexpr mode_t storeMode = 0600;

void report(const std::string& message)
{
    std::fprintf(stderr, "keychain: %s\n", message.c_str());
}

std::string describeErrno(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Refuses what another user owns and takes away any group or other access.
bool restrictToOwner(int fd, mode_t wanted, const std::filesystem::path& path)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        report(describeErrno("cannot inspect", path));
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        report("refusing " + path.string() + ": owned by another user");
        return false;
    }
    // Keeps the permission bits and drops the file type. With 0644, 0644 & 077 is 044, so the mode
    // becomes wanted; 0600 or 0400 gives 0 and is left alone, even where it differs from wanted.
    mode_t mode = status.st_mode & 07777;
    if ((mode & 077) == 0)
        return true;
    if (::fchmod(fd, wanted) != 0) {
        report(describeErrno("cannot restrict the permissions of", path));
        return false;
    }
    char modes[64];
    std::snprintf(modes, sizeof modes, " was %04o, now %04o", unsigned(mode), unsigned(wanted));
    report(path.string() + modes);
    return true;
}

// Appends until read gives 0, the end of the file. An interrupting signal only repeats the call;
// after another error contents may hold just a part.
bool readAll(int fd, std::string& contents)
{
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.append(buffer, std::size_t(count));
    }
}

// write may take less than it was offered: of 10000 bytes with 4096 taken, the next round offers
// the remaining 5904.
bool writeAll(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t count = ::write(fd, contents.data(), contents.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(std::size_t(count));
    }
    return true;
}

// Temporary file beside the target, flushed, renamed over it, then the folder
// flushed so the rename itself survives a crash. The temporary file is created 0600.
bool writeFileAtomically(const std::filesystem::path& folder, const std::string& name, std::string_view contents)
{
    std::filesystem::path target = folder / name;
    // mkostemp replaces the six X in place, hence the writable string. Sharing the folder with the
    // target keeps both on one file system, which rename requires.
    std::string temporary = (folder / (name + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        report(describeErrno("cannot create a temporary file in", folder));
        return false;
    }
    bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even after a failed write; an error it
    // gives counts as a failed write too.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        report(describeErrno("cannot write", target));
        ::unlink(temporary.c_str());
        return false;
    }
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // By now the new file is in place, so a failed flush is only reported; returning false would
    // make commit keep the old items in memory while the file has the new ones.
    if (directory.get() < 0 || ::fsync(directory.get()) != 0)
        report(describeErrno("cannot flush", folder));
    return true;
}

// JSON strings hold text, so the raw bytes travel as base64: 01 02 03 becomes AQID.
std::string base64(const KeychainBytes& data)
{
    gchar* encoded = g_base64_encode(data.data(), data.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

KeychainBytes fromBase64(const std::string& text)
{
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    KeychainBytes data(decoded, decoded + length);
    g_free(decoded);
    return data;
}

// {"version":1,"items":[{"service":"…","account":"…","accessibility":"…","data":"<base64>"}, …]}
std::string serializeStore(const FileKeychain::Items& items)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.Uint(storeVersion);
    writer.Key("items");
    writer.StartArray();
    for (const auto& [key, entry] : items) {
        writer.StartObject();
        writer.Key("service");
        writer.String(key.first);
        writer.Key("account");
        writer.String(key.second);
        writer.Key("accessibility");
        writer.String(entry.accessibility);
        writer.Key("data");
        writer.String(base64(entry.data));
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Reads exactly the form serializeStore writes; anything else stops the parse.
class StoreReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StoreReader> {
public:
    FileKeychain::Items items;

    bool Default() { return false; }

    // place_ moves from outside to store, itemList and item, and back. An object may open only as
    // the root or directly in the items array; fields_ is emptied for each item so that values of
    // the previous one can't fill a gap.
    bool StartObject()
    {
        if (place_ == Place::outside) {
            place_ = Place::store;
            return true;
        }
        if (place_ == Place::itemList) {
            place_ = Place::item;
            fields_ = {};
            return true;
        }
        return false;
    }

    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        key_.assign(text, length);
        return place_ == Place::store || place_ == Place::item;
    }

    bool Uint(unsigned value)
    {
        if (place_ != Place::store || key_ != "version" || value != storeVersion)
            return false;
        sawVersion_ = true;
        return true;
    }

    bool StartArray()
    {
        if (place_ != Place::store || key_ != "items")
            return false;
        place_ = Place::itemList;
        return true;
    }

    bool EndArray(rapidjson::SizeType)
    {
        if (place_ != Place::itemList)
            return false;
        place_ = Place::store;
        return true;
    }

    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (place_ != Place::item)
            return false;
        std::optional<std::string>* field = key_ == "service" ? &fields_.service
            : key_ == "account"                                ? &fields_.account
            : key_ == "accessibility"                          ? &fields_.accessibility
            : key_ == "data"                                   ? &fields_.data
                                                               : nullptr;
        // Being optional, a field tells a missing value from an empty string, and a name given
        // twice in one item is refused.
        if (!field || field->has_value())
            return false;
        field->emplace(text, length);
        return true;
    }

    // Closes the store or an item. The version is checked at the end of the store because it may
    // come after the items. emplace gives false for a service and account pair already read, so a
    // duplicate makes the whole parse fail.
    bool EndObject(rapidjson::SizeType)
    {
        if (place_ == Place::store) {
            place_ = Place::outside;
            return sawVersion_;
        }
        if (place_ != Place::item || !fields_.service || !fields_.account || !fields_.accessibility || !fields_.data)
            return false;
        place_ = Place::itemList;
        FileKeychain::Entry entry{fromBase64(*fields_.data), *fields_.accessibility};
        return items.emplace(FileKeychain::Key{*fields_.service, *fields_.account}, std::move(entry)).second;
    }

private:
    enum class Place { outside, store, itemList, item };
    struct Fields {
        std::optional<std::string> service, account, accessibility, data;
    };

    Place place_ = Place::outside;
    std::string key_;
    Fields fields_;
    bool sawVersion_ = false;
};

std::optional<FileKeychain::Items> parseStore(const std::string& text)
{
    // The reader takes a NUL for the end of its input, so one inside would hide the rest.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    StoreReader handler;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    // The iterative parser keeps its nesting off the call stack, so deeply nested input can't
    // exhaust it; the other flag refuses strings that aren't valid UTF-8.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
    if (reader.Parse<flags>(stream, handler).IsError())
        return std::nullopt;
    return std::move(handler.items);
}

void moveAside(const std::filesystem::path& store)
{
    std::filesystem::path aside = store;
    aside += ".corrupt-" + std::to_string(g_get_real_time());
    if (::rename(store.c_str(), aside.c_str()) == 0)
        report(store.string() + " could not be read as a keychain; moved to " + aside.string() + ", starting empty");
    else
        report(describeErrno("cannot move aside the unreadable store", store));
}

} // namespace

FileKeychain::FileKeychain(std::filesystem::path folder) : folder_(std::move(folder))
{
    usable_ = open();
}

bool FileKeychain::open()
{
    // The parents get the usual modes; the folder itself is born private.
    std::error_code error;
    if (folder_.has_parent_path())
        std::filesystem::create_directories(folder_.parent_path(), error);
    // mkdir is tried only when the parents are there. EEXIST is accepted, since the open with
    // O_DIRECTORY below turns down anything that isn't a folder.
    if (error || (::mkdir(folder_.c_str(), folderMode) != 0 && errno != EEXIST)) {
        report(error ? "cannot create " + folder_.parent_path().string() + ": " + error.message()
                     : describeErrno("cannot create", folder_));
        return false;
    }
    // The checks work on the open descriptor, so they and the permission change concern the same
    // folder even if the path is renamed meanwhile.
    Descriptor directory(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        report(describeErrno("cannot open", folder_));
        return false;
    }
    if (!restrictToOwner(directory.get(), folderMode, folder_))
        return false;

    std::filesystem::path store = folder_ / storeFileName;
    // O_NOFOLLOW makes a symbolic link in place of the store fail to open.
    Descriptor file(::open(store.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        // No store yet is a valid empty keychain; the first successful commit creates the file.
        if (errno == ENOENT)
            return true;
        report(describeErrno("cannot open", store));
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        report("refusing " + store.string() + ": not a regular file");
        return false;
    }
    if (!restrictToOwner(file.get(), storeMode, store))
        return false;
    std::string contents;
    // A read error leaves the keychain unusable and the file untouched, whereas text that was read
    // but doesn't parse is moved aside and the keychain starts empty.
    if (!readAll(file.get(), contents)) {
        report(describeErrno("cannot read", store));
        return false;
    }
    if (std::optional<Items> items = parseStore(contents))
        items_ = std::move(*items);
    else
        moveAside(store);
    return true;
}

// Disk first, memory second: if the write fails, items_ still matches the old file, which rename
// has not replaced.
KeychainStatus FileKeychain::commit(Items items)
{
    if (!writeFileAtomically(folder_, storeFileName, serializeStore(items)))
        return KeychainStatus::ioFailure;
    items_ = std::move(items);
    return KeychainStatus::success;
}

// An existing item is never overwritten; to change one, a caller removes it and adds it again.
KeychainStatus FileKeychain::addItem(const std::string& service, const std::string& account,
                                     std::span<const std::uint8_t> data, const std::string& accessibility)
{
    std::lock_guard lock(mutex_);
    if (!usable_)
        return KeychainStatus::ioFailure;
    Key key{service, account};
    if (items_.contains(key))
        return KeychainStatus::duplicateItem;
    Items changed = items_;
    changed.emplace(std::move(key), Entry{KeychainBytes(data.begin(), data.end()), accessibility});
    return commit(std::move(changed));
}

// Answers from items_ alone, so changes made to the file by another process after open() are not
// seen.
KeychainQueryResult FileKeychain::queryItem(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (!usable_)
        return {KeychainStatus::ioFailure, std::nullopt, {}};
    auto found = items_.find(Key{service, account});
    if (found == items_.end())
        return {KeychainStatus::itemNotFound, std::nullopt, {}};
    return {KeychainStatus::success, found->second.data, found->second.accessibility};
}

KeychainStatus FileKeychain::removeItem(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (!usable_)
        return KeychainStatus::ioFailure;
    Key key{service, account};
    if (!items_.contains(key))
        return KeychainStatus::itemNotFound;
    // Erasing from a copy keeps the item in items_ if the write fails. Removing the last item
    // leaves a store with an empty array.
    Items changed = items_;
    changed.erase(key);
    return commit(std::move(changed));
}

} // namespace platform
