#pragma once

// The updater's own failures, thrown by its download, unpack and key handling and
// caught where a call is answered. Each case has a description (what callers log
// and the page sees) and a comment shown nowhere, kept beside it for readers.

#include <exception>
#include <string>

namespace tidewell {

class CustomError : public std::exception {
public:
    enum class Kind {
        unexpected, // carries a code
        cannotUnzip,
        cannotWrite,
        cannotDecode, // a checksum or archive the public key cannot decode
        cannotUnflat,
        cannotCreateDirectory,
        cannotDeleteDirectory,
        cannotDecryptSessionKey,
        invalidBase64,
    };

    explicit CustomError(Kind kind, int code = 0) : kind_(kind), code_(code) {}
    static CustomError unexpected(int code) { return CustomError(Kind::unexpected, code); }

    Kind kind() const { return kind_; }
    // The code of an unexpected error; 0 for the other kinds.
    int code() const { return code_; }

    const char* what() const noexcept override { return description(); }
    const char* description() const noexcept
    {
        switch (kind_) {
        case Kind::unexpected:
            return "An unexpected error occurred.";
        case Kind::cannotUnzip:
            return "The file cannot be unzip";
        case Kind::cannotWrite:
            return "Cannot write to the destination";
        case Kind::cannotDecode:
            return "Decoding the zip failed with this key";
        case Kind::cannotUnflat:
            return "The file cannot be unflat";
        case Kind::cannotCreateDirectory:
            return "The folder cannot be created";
        case Kind::cannotDeleteDirectory:
            return "The folder cannot be deleted";
        case Kind::cannotDecryptSessionKey:
            return "Decrypting the session key failed";
        case Kind::invalidBase64:
            return "Decrypting the base64 failed";
        }
        return "";
    }
    const char* comment() const noexcept
    {
        switch (kind_) {
        case Kind::unexpected:
            return "Unexpected Error";
        case Kind::cannotUnzip:
            return "Invalid zip";
        case Kind::cannotWrite:
            return "Invalid destination";
        case Kind::cannotDecode:
            return "Invalid public key";
        case Kind::cannotUnflat:
        case Kind::cannotCreateDirectory:
        case Kind::cannotDeleteDirectory:
            return "Invalid folder";
        case Kind::cannotDecryptSessionKey:
            return "Invalid session key";
        case Kind::invalidBase64:
            return "Invalid checksum key";
        }
        return "";
    }

    bool operator==(const CustomError& other) const { return kind_ == other.kind_ && code_ == other.code_; }

private:
    Kind kind_;
    int code_;
};

} // namespace tidewell
