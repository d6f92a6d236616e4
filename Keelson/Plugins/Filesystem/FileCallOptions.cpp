/*
 * Turns the options of one call into typed values, or into the failure the call is rejected with.
 * The readers for text, flags and encoding check presence and kind; location and transfer build on
 * them and hand path and directory to FilesystemDirectories, which decides whether the place is
 * allowed. No file is opened here.
 */
#include "Keelson/Plugins/Filesystem/FileCallOptions.h"

#include "Keelson/Web/PathMarkers.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/Url.h"

namespace keelson {

namespace {

FileFailure wrongKind(std::string_view key, std::string_view kind)
{
    return {FileFailureCode::invalidOption, "The option \"" + std::string(key) + "\" must be " + std::string(kind)};
}

} // namespace

FileResult<const std::string*> FileCallOptions::optionalText(std::string_view key) const
{
    if (!call_.hasOption(key))
        return static_cast<const std::string*>(nullptr);
    // The result points at the call's own string, not at a copy, so it must not be used after the
    // call is gone.
    const std::string* text = call_.getAny(key)->as<std::string>();
    if (!text)
        return platform::unexpected(wrongKind(key, "text"));
    return text;
}

FileResult<const std::string*> FileCallOptions::requiredText(std::string_view key) const
{
    auto text = optionalText(key);
    // There are two levels here: the result, and the pointer inside it. A wrong kind keeps its
    // invalidOption failure; only a good result with a null pointer becomes missingOption. An
    // empty string counts as given.
    if (text && !*text)
        return fileFailure(FileFailureCode::missingOption, "Must provide " + std::string(key));
    return text;
}

FileResult<bool> FileCallOptions::flag(std::string_view key) const
{
    if (!call_.hasOption(key))
        return false;
    const bool* value = call_.getAny(key)->as<bool>();
    if (!value)
        return platform::unexpected(wrongKind(key, "true or false"));
    return *value;
}

FileResult<FileEncoding> FileCallOptions::encoding() const
{
    auto name = optionalText("encoding");
    if (!name)
        return platform::unexpected(name.error());
    if (!*name)
        return FileEncoding::base64;
    // The comparison is exact, so "UTF8" is rejected as unknown.
    if (**name == "utf8" || **name == "utf-8")
        return FileEncoding::utf8;
    return fileFailure(FileFailureCode::invalidOption,
                       "Unknown encoding \"" + **name + "\"; use \"utf8\", or none for base64");
}

FileResult<FileLocation> FileCallOptions::location(std::string_view pathKey, std::string_view directoryKey) const
{
    auto path = requiredText(pathKey);
    if (!path)
        return platform::unexpected(path.error());
    auto directory = optionalText(directoryKey);
    if (!directory)
        return platform::unexpected(directory.error());
    return locate(**path, *directory);
}

FileResult<FileCallOptions::Transfer> FileCallOptions::transfer() const
{
    auto from = location("from", "directory");
    if (!from)
        return platform::unexpected(from.error());
    auto path = requiredText("to");
    if (!path)
        return platform::unexpected(path.error());
    auto directory = optionalText("toDirectory");
    // Only an absent "toDirectory" falls back to "directory"; one of the wrong kind skips this
    // step and is reported below.
    if (directory && !*directory)
        directory = optionalText("directory");
    if (!directory)
        return platform::unexpected(directory.error());
    auto to = locate(**path, *directory);
    if (!to)
        return platform::unexpected(to.error());
    return Transfer{std::move(*from), std::move(*to)};
}

FileResult<FileLocation> FileCallOptions::locate(const std::string& path, const std::string* directory) const
{
    if (directory)
        return FilesystemDirectories::locate(path, *directory);
    return FilesystemDirectories::locateFullPath(fullPathOf(path));
}

std::filesystem::path FileCallOptions::fullPathOf(const std::string& path) const
{
    const std::string fileAddress = localUrl_ + std::string(fileStartIdentifier);
    // What follows the prefix is percent-decoded: a rest of "/c/a%20b.txt" becomes "/c/a b.txt". A
    // rest that cannot be decoded becomes an empty path, which locateFullPath refuses because it
    // is not absolute.
    if (path.starts_with(fileAddress))
        return platform::PercentEncoding::decodeBytes(path.substr(fileAddress.size())).value_or(std::string());
    if (path.starts_with("file://"))
        if (auto url = platform::Url::parse(path))
            return url->filePath();
    return path;
}

} // namespace keelson
