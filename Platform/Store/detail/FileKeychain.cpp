/*
 * Keeps a map of secrets in memory and mirrors it to one JSON file. The constructor runs open(),
 * which prepares the folder, checks ownership and modes through open descriptors, and parses the
 * file into items_. Its result, kept in usable_, gates the add, query and remove calls, which hold
 * mutex_ throughout. Queries read only the map. Additions and removals edit a copy of it and hand
 * that to commit(), which serializes the whole copy, writes the file and then replaces items_.
 */
#include "Platform/Store/detail/FileKeychain.h"

#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Store/PropertyValueJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace platform {

namespace {

// Written by serializeStore and demanded by parseStore, so raising it makes existing stores
// unreadable here: open() would move them aside and start empty.
constexpr std::int64_t storeVersion = 1;
constexpr mode_t folderMode = 0700;
constexpr mode_t storeMode = 0600;

void report(const std::string& message) { std::fprintf(stderr, "keychain: %s\n", message.c_str()); }

// Reads errno when called, so call it straight after the failing system call, before anything else
// can overwrite the value.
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
        // A failed open leaves -1 here, which callers test through get(); there is then nothing to
        // close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor number twice, and by the second time the number could
    // belong to another file.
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
    mode_t mode = status.st_mode & 07777;
    // Only group and other bits count: 0644 & 077 is 044, so a store goes to 0600, while 0400
    // passes and stays as it is.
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

// Appends until end of file. On false, contents may hold a partial read and errno still tells the
// cause, which open() reports.
bool readAll(int fd, std::string& contents)
{
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.append(buffer, std::size_t(count));
    }
}

// {"version":1,"items":[{"service":"…","account":"…","accessibility":"…","data":{"$data":"<base64>"}}, …]}
std::optional<std::string> serializeStore(const FileKeychain::Items& items)
{
    PropertyArray list;
    for (const auto& [key, entry] : items) {
        list.emplace_back(PropertyDictionary{
            {"service", key.first},
            {"account", key.second},
            {"accessibility", entry.accessibility},
            {"data", entry.data},
        });
    }
    auto written = jsonFromPropertyDictionary({{"version", storeVersion}, {"items", std::move(list)}});
    if (!written) {
        report("cannot write the store: " + written.error().message);
        return std::nullopt;
    }
    return std::move(written).value();
}

// Null when the key is absent; otherwise points into the dictionary, so it is valid only as long
// as that entry is.
const PropertyValue* member(const PropertyDictionary& dictionary, const std::string& key)
{
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

// Accepts exactly the form serializeStore writes, nothing more.
std::optional<FileKeychain::Items> parseStore(std::string_view text)
{
    auto parsed = propertyValueFromJson(text);
    const PropertyDictionary* store = parsed ? parsed->dictionary() : nullptr;
    // With exactly two members and both names found below, no unknown member can slip through. The
    // same holds for the four members of each item.
    if (!store || store->size() != 2)
        return std::nullopt;
    const PropertyValue* version = member(*store, "version");
    const PropertyValue* list = member(*store, "items");
    if (!version || version->integer() != storeVersion || !list || !list->array())
        return std::nullopt;

    FileKeychain::Items items;
    for (const PropertyValue& element : *list->array()) {
        const PropertyDictionary* item = element.dictionary();
        if (!item || item->size() != 4)
            return std::nullopt;
        // Null for a missing member as well as for one that is not a string, so a single test
        // below covers both.
        auto text = [item](const std::string& key) {
            const PropertyValue* value = member(*item, key);
            return value ? value->string() : nullptr;
        };
        const std::string* service = text("service");
        const std::string* account = text("account");
        const std::string* accessibility = text("accessibility");
        const PropertyValue* data = member(*item, "data");
        if (!service || !account || !accessibility || !data || !data->bytes())
            return std::nullopt;
        FileKeychain::Entry entry{*data->bytes(), *accessibility};
        // The map holds one entry per service and account, so a repeated pair fails the whole
        // parse instead of silently dropping one of the two.
        if (!items.emplace(FileKeychain::Key{*service, *account}, std::move(entry)).second)
            return std::nullopt;
    }
    return items;
}

// commit() writes to this same name, so the unreadable file has to be renamed before the first
// change replaces it.
void moveAside(const std::filesystem::path& store)
{
    auto moved = moveCorruptFileAside(store);
    if (!moved)
        report(moved.error().message);
    else
        report(store.string() + " could not be read as a keychain; moved to " + moved->string() + ", starting empty");
}

} // namespace

// open() runs in the body, not in an initializer: it fills items_, which is declared after usable_
// and would not be constructed yet.
FileKeychain::FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) { usable_ = open(); }

bool FileKeychain::open()
{
    // The parents get the usual modes; the folder itself is born private.
    std::error_code error;
    // A relative folder of one part, such as "store", has no parent to create.
    if (folder_.has_parent_path())
        std::filesystem::create_directories(folder_.parent_path(), error);
    // A failure with the parents skips mkdir, so the message takes its cause from error in that
    // case and from errno otherwise. An existing folder is fine.
    if (error || (::mkdir(folder_.c_str(), folderMode) != 0 && errno != EEXIST)) {
        report(error ? "cannot create " + folder_.parent_path().string() + ": " + error.message()
                     : describeErrno("cannot create", folder_));
        return false;
    }
    // EEXIST above may also mean a plain file of that name; O_DIRECTORY makes the open fail for
    // it.
    Descriptor directory(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        report(describeErrno("cannot open", folder_));
        return false;
    }
    if (!restrictToOwner(directory.get(), folderMode, folder_))
        return false;

    std::filesystem::path store = folder_ / storeFileName;
    // This process owns the store, so a temporary file beside it is what an
    // interrupted write left; it may hold secrets.
    removeAtomicWriteLeftovers(store);
    // O_NOFOLLOW makes a symbolic link in the store's place fail to open, so its target is never
    // read or given new permissions.
    Descriptor file(::open(store.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        // No store yet, as on first use: the keychain is usable and empty, and the first commit
        // creates the file.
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

// Call with mutex_ held; it does not lock, since the callers already do and std::mutex is not
// recursive. A failure at either step returns before items_ is touched.
KeychainStatus FileKeychain::commit(Items items)
{
    std::optional<std::string> text = serializeStore(items);
    if (!text)
        return KeychainStatus::ioFailure;
    if (std::optional<Error> error = writeFileAtomically(folder_ / storeFileName, *text, FileAccess::ownerOnly)) {
        report(error->message);
        return KeychainStatus::ioFailure;
    }
    items_ = std::move(items);
    return KeychainStatus::success;
}

KeychainStatus FileKeychain::addItem(const std::string& service, const std::string& account,
                                     std::span<const std::uint8_t> data, const std::string& accessibility)
{
    std::lock_guard lock(mutex_);
    if (!usable_)
        return KeychainStatus::ioFailure;
    Key key{service, account};
    // An existing item is never overwritten; to replace one, remove it first.
    if (items_.contains(key))
        return KeychainStatus::duplicateItem;
    // Editing a copy keeps queries matching the file when the write fails. The price is a full
    // copy and rewrite for each change.
    Items changed = items_;
    changed.emplace(std::move(key), Entry{KeychainBytes(data.begin(), data.end()), accessibility});
    return commit(std::move(changed));
}

KeychainQueryResult FileKeychain::queryItem(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (!usable_)
        return unexpected(KeychainStatus::ioFailure);
    auto found = items_.find(Key{service, account});
    if (found == items_.end())
        return unexpected(KeychainStatus::itemNotFound);
    return KeychainItem{found->second.data, found->second.accessibility};
}

KeychainStatus FileKeychain::removeItem(const std::string& service, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (!usable_)
        return KeychainStatus::ioFailure;
    Key key{service, account};
    // Answered before commit(), so removing an absent item does not rewrite the file.
    if (!items_.contains(key))
        return KeychainStatus::itemNotFound;
    Items changed = items_;
    changed.erase(key);
    return commit(std::move(changed));
}

} // namespace platform
