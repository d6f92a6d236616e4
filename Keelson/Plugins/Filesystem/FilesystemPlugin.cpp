/*
 * Answers the page's file calls in two stages. Each method gives perform() a prepare step that
 * reads and checks the options at once and returns the work, a function that owns what it needs
 * and runs later on the queue. The work does the file operation through ConfinedFolder and returns
 * a failure, data, or success without data, which perform() turns into a reject or resolve.
 * Addresses for the page are found in the prepare step, as they need the bridge, so the work does
 * not touch the plugin itself.
 */
#include "Keelson/Plugins/Filesystem/FilesystemPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugins/Filesystem/FileCallOptions.h"
#include "Platform/Net/Url.h"

#include <utility>

namespace keelson {

namespace {

using Answer = FileResult<std::optional<JSObject>>;

// Resolved without data once the step succeeds.
Answer nothingOr(const FileResult<void>& step)
{
    if (!step)
        return platform::unexpected(step.error());
    // The empty optional means success without data, which perform() answers with a plain resolve.
    return std::optional<JSObject>();
}

JSObject withUri(std::string uri)
{
    JSObject data;
    data.set("uri", JSValue(std::move(uri)));
    return data;
}

// The status as stat and readdir give it; readdir adds the name.
JSObject describe(const EntryStatus& status, std::string uri)
{
    JSObject data;
    data.set("type", JSValue(status.isDirectory ? "directory" : "file"));
    data.set("size", JSValue(static_cast<std::int64_t>(status.size)));
    data.set("mtime", JSValue(status.modified));
    data.set("ctime", JSValue(status.created));
    data.set("uri", JSValue(std::move(uri)));
    return data;
}

// The name used in messages is the path inside the folder, so the folder's full path is not put
// into them; "." stands for the folder itself.
std::string shown(const FileLocation& location) { return location.inside.empty() ? "." : location.inside.string(); }

} // namespace

const std::vector<KELPluginMethod>& FilesystemPlugin::pluginMethods() const
{
    // Built once, on the first call, and shared from then on. A new method needs an entry here
    // that ties the name the page calls to the member function.
    static const std::vector<KELPluginMethod> methods{
        {"readFile", KELPluginReturnType::promise, &FilesystemPlugin::readFile},
        {"writeFile", KELPluginReturnType::promise, &FilesystemPlugin::writeFile},
        {"appendFile", KELPluginReturnType::promise, &FilesystemPlugin::appendFile},
        {"deleteFile", KELPluginReturnType::promise, &FilesystemPlugin::deleteFile},
        {"mkdir", KELPluginReturnType::promise, &FilesystemPlugin::mkdir},
        {"rmdir", KELPluginReturnType::promise, &FilesystemPlugin::rmdir},
        {"readdir", KELPluginReturnType::promise, &FilesystemPlugin::readdir},
        {"stat", KELPluginReturnType::promise, &FilesystemPlugin::stat},
        {"rename", KELPluginReturnType::promise, &FilesystemPlugin::rename},
        {"copy", KELPluginReturnType::promise, &FilesystemPlugin::copy},
        {"getUri", KELPluginReturnType::promise, &FilesystemPlugin::getUri},
    };
    return methods;
}

// Runs prepare at once on the calling thread and queues the work it returns. When prepare fails,
// the call is rejected right here and nothing is queued, so bad options never reach the file
// system work.
void FilesystemPlugin::perform(const KELPluginCallPtr& call,
                               const std::function<FileResult<Work>(const FileCallOptions&)>& prepare)
{
    auto owner = bridge();
    // The options object is a temporary that ends with this statement. Work must therefore take
    // its values out of it and never keep a reference to it. Without a bridge the local URL is
    // left empty.
    auto work = prepare(FileCallOptions(*call, owner ? owner->getLocalUrl() : std::string()));
    if (!work) {
        call->reject(work.error().message, work.error().code);
        return;
    }
    // The call holds the options the work reads (the data of a write among them).
    queue_.async([call, work = std::move(*work)] {
        // The answer has two levels: the result tells failure from success, and the optional
        // inside it tells whether there is data to send. Each of the three branches settles the
        // call exactly once.
        auto answer = work();
        if (!answer)
            call->reject(answer.error().message, answer.error().code);
        else if (*answer)
            call->resolve(std::move(**answer));
        else
            call->resolve();
    });
}

std::string FilesystemPlugin::uriOf(const FileLocation& location) const
{
    auto owner = bridge();
    auto uri = owner ? owner->portablePathFromLocalURL(platform::Url::fileUrl(location.fullPath())) : std::nullopt;
    return uri ? uri->absoluteString() : platform::Url::fileUrl(location.fullPath()).absoluteString();
}

void FilesystemPlugin::readFile(const KELPluginCallPtr& call)
{
    perform(call, [](const FileCallOptions& options) -> FileResult<Work> {
        auto location = options.location("path", "directory");
        auto encoding = options.encoding();
        // Both options are read before either is checked; if both are wrong, the page hears about
        // the location.
        if (!location || !encoding)
            return platform::unexpected(!location ? location.error() : encoding.error());
        return Work([location = std::move(*location), encoding = *encoding]() -> Answer {
            // The handle has to stay in scope until the contents are read, because only its bare
            // descriptor is passed on.
            auto file = location.folder.openForReading(location.inside);
            if (!file)
                return platform::unexpected(file.error());
            // This can fail after a successful open, for instance when the file is read as utf8
            // but holds other bytes.
            auto contents = readEncoded(file->get(), encoding, shown(location));
            if (!contents)
                return platform::unexpected(contents.error());
            JSObject data;
            data.set("data", JSValue(std::move(*contents)));
            return std::optional<JSObject>(std::move(data));
        });
    });
}

namespace {

// What writeFile and appendFile share: the file, the data as the call holds it,
// its encoding and whether missing folders are made.
struct WriteRequest {
    FileLocation location;
    // Points into the call's options, which saves copying a large text. It stays valid because the
    // queued function in perform() holds the call until the work is done.
    const std::string* data;
    FileEncoding encoding;
    bool makeParents;

    // The returned function keeps a pointer to this request, so it must not outlive it or be used
    // after the request is moved. The callers create it only for the one operation they run, while
    // the work holds the request.
    ConfinedFolder::Fill fill() const
    {
        return [this](int descriptor) { return writeDecoded(descriptor, *data, encoding, shown(location)); };
    }
};

// Checks the options one by one and stops at the first failure, so the order decides what is
// reported: location, data, encoding, then recursive.
FileResult<WriteRequest> writeRequest(const FileCallOptions& options)
{
    auto location = options.location("path", "directory");
    if (!location)
        return platform::unexpected(location.error());
    // Required, but it may be an empty string; in either encoding that is a success that writes no
    // bytes.
    auto data = options.requiredText("data");
    if (!data)
        return platform::unexpected(data.error());
    auto encoding = options.encoding();
    if (!encoding)
        return platform::unexpected(encoding.error());
    auto recursive = options.flag("recursive");
    if (!recursive)
        return platform::unexpected(recursive.error());
    return WriteRequest{std::move(*location), *data, *encoding, *recursive};
}

} // namespace

void FilesystemPlugin::writeFile(const KELPluginCallPtr& call)
{
    perform(call, [this](const FileCallOptions& options) -> FileResult<Work> {
        auto request = writeRequest(options);
        if (!request)
            return platform::unexpected(request.error());
        // Must come before the next statement, which moves the location away with the request.
        auto uri = uriOf(request->location);
        return Work([request = std::move(*request), uri = std::move(uri)]() -> Answer {
            // The data is decoded only while the file is being written, so bad base64 shows up
            // here and not in the prepare step. Pieces decoded earlier may have been written by
            // then.
            auto written =
                request.location.folder.replaceFile(request.location.inside, request.makeParents, request.fill());
            if (!written)
                return platform::unexpected(written.error());
            return std::optional<JSObject>(withUri(uri));
        });
    });
}

// Shares its options with writeFile but resolves without data, so no address is worked out and the
// prepare step does not need the plugin.
void FilesystemPlugin::appendFile(const KELPluginCallPtr& call)
{
    perform(call, [](const FileCallOptions& options) -> FileResult<Work> {
        auto request = writeRequest(options);
        if (!request)
            return platform::unexpected(request.error());
        return Work([request = std::move(*request)] {
            return nothingOr(
                request.location.folder.appendToFile(request.location.inside, request.makeParents, request.fill()));
        });
    });
}

void FilesystemPlugin::deleteFile(const KELPluginCallPtr& call)
{
    perform(call, [](const FileCallOptions& options) -> FileResult<Work> {
        auto location = options.location("path", "directory");
        if (!location)
            return platform::unexpected(location.error());
        // Takes no "recursive" option; the location alone decides what is removed.
        return Work(
            [location = std::move(*location)] { return nothingOr(location.folder.removeFile(location.inside)); });
    });
}

void FilesystemPlugin::mkdir(const KELPluginCallPtr& call) { performOnFolder(call, &ConfinedFolder::makeFolder); }

void FilesystemPlugin::rmdir(const KELPluginCallPtr& call) { performOnFolder(call, &ConfinedFolder::removeFolder); }

// The shared body of mkdir and rmdir. The operation is a pointer to a member of ConfinedFolder
// that takes the path inside the folder and the recursive flag, so another operation of that shape
// can be added in one line.
void FilesystemPlugin::performOnFolder(const KELPluginCallPtr& call, FolderOperation operation)
{
    perform(call, [operation](const FileCallOptions& options) -> FileResult<Work> {
        auto location = options.location("path", "directory");
        auto recursive = options.flag("recursive");
        // As in readFile, a bad location is reported before a bad flag.
        if (!location || !recursive)
            return platform::unexpected(!location ? location.error() : recursive.error());
        return Work([location = std::move(*location), recursive = *recursive, operation] {
            // An absent "recursive" arrives here as false.
            return nothingOr((location.folder.*operation)(location.inside, recursive));
        });
    });
}

void FilesystemPlugin::readdir(const KELPluginCallPtr& call)
{
    perform(call, [this](const FileCallOptions& options) -> FileResult<Work> {
        auto location = options.location("path", "directory");
        if (!location)
            return platform::unexpected(location.error());
        // The folder's address is worked out once, here where the bridge may be used. The work
        // then derives the address of each entry from it and needs no bridge.
        auto folderUri = platform::Url::parse(uriOf(*location));
        return Work([location = std::move(*location), folderUri]() -> Answer {
            auto entries = location.folder.list(location.inside);
            if (!entries)
                return platform::unexpected(entries.error());
            JSArray files;
            for (const FolderEntry& entry : *entries) {
                // An entry's address is the folder's address with the entry's name appended. If
                // the folder's address could not be parsed, the listing goes on all the same.
                JSObject file = describe(
                    entry.status, folderUri ? folderUri->appendingPathComponent(entry.name).absoluteString() : "");
                // The name is what sets these objects apart from the answer of stat; the other
                // fields come from describe().
                file.set("name", JSValue(entry.name));
                files.push_back(JSValue(std::move(file)));
            }
            JSObject data;
            data.set("files", JSValue(std::move(files)));
            return std::optional<JSObject>(std::move(data));
        });
    });
}

void FilesystemPlugin::stat(const KELPluginCallPtr& call)
{
    perform(call, [this](const FileCallOptions& options) -> FileResult<Work> {
        auto location = options.location("path", "directory");
        if (!location)
            return platform::unexpected(location.error());
        // Taken before the location is moved into the work below.
        auto uri = uriOf(*location);
        return Work([location = std::move(*location), uri = std::move(uri)]() -> Answer {
            auto status = location.folder.status(location.inside);
            if (!status)
                return platform::unexpected(status.error());
            // The status is read when the work runs, so it shows the file as it is then, after any
            // wait in the queue.
            return std::optional<JSObject>(describe(*status, uri));
        });
    });
}

void FilesystemPlugin::rename(const KELPluginCallPtr& call)
{
    perform(call, [](const FileCallOptions& options) -> FileResult<Work> {
        // Both ends are checked before anything is queued, so a bad target leaves the source
        // untouched.
        auto transfer = options.transfer();
        if (!transfer)
            return platform::unexpected(transfer.error());
        return Work([from = std::move(transfer->from), to = std::move(transfer->to)] {
            // Each end carries its own folder, so a file can go from one directory to another, for
            // instance from "Cache" to "Documents".
            return nothingOr(from.folder.move(from.inside, to.folder, to.inside));
        });
    });
}

void FilesystemPlugin::copy(const KELPluginCallPtr& call)
{
    perform(call, [this](const FileCallOptions& options) -> FileResult<Work> {
        auto transfer = options.transfer();
        if (!transfer)
            return platform::unexpected(transfer.error());
        // The page gets the address of the copy, not of the source. It has to be taken before the
        // target is moved into the work.
        auto uri = uriOf(transfer->to);
        return Work([from = std::move(transfer->from), to = std::move(transfer->to), uri = std::move(uri)]() -> Answer {
            auto copied = from.folder.copyFile(from.inside, to.folder, to.inside);
            if (!copied)
                return platform::unexpected(copied.error());
            return std::optional<JSObject>(withUri(uri));
        });
    });
}

void FilesystemPlugin::getUri(const KELPluginCallPtr& call)
{
    perform(call, [this](const FileCallOptions& options) -> FileResult<Work> {
        auto location = options.location("path", "directory");
        if (!location)
            return platform::unexpected(location.error());
        // The address is computed while the work is being built, still in the prepare step; the
        // queued part only wraps it. No file operation runs there, so the work has no failure of
        // its own.
        return Work([uri = uriOf(*location)]() -> Answer { return std::optional<JSObject>(withUri(uri)); });
    });
}

} // namespace keelson
