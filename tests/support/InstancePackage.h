/*
 * Builds an app package on disk and makes the Keelson objects that read it. The constructor lays
 * down a minimal set of files, the write helpers replace them, and the factory methods open a new
 * package over the same folder at each call. That folder is the state they share, so a file has to
 * be written before the call that should see it.
 */
#pragma once

// An app package in a fresh folder, laid out as the app's, for the instance
// descriptor and configuration tests:
//   Resources/public/index.html, Resources/config.xml, Resources/Info.json
// and, once a test writes one, Resources/keelson.config.json.

#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/Instance/KELInstanceDescriptor.h"
#include "Platform/App/AppPackage.h"
#include "Platform/Net/Url.h"
#include "tests/support/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace testing_support {

class InstancePackage {
public:
    InstancePackage()
    {
        write("public/index.html", "<!DOCTYPE html><title>game</title>");
        write("config.xml", R"(<?xml version="1.0"?><widget version="1.0.0"><access origin="*"/></widget>)");
        // Holds the identifier alone; HeadlessAppHost overwrites it with one that also has the
        // versions.
        writeInfoPlist(R"({"CFBundleIdentifier": "com.example.game"})");
    }

    std::filesystem::path resources() const { return folder_.path() / "Resources"; }
    std::filesystem::path path(const std::string& relative) const { return resources() / relative; }
    platform::Url url(const std::string& relative) const { return platform::Url::fileUrl(path(relative)); }

    // Opening the stream truncates, so a second write to a path replaces the whole file. The
    // temporary stream closes at the end of its statement, so the contents are in the file on
    // return.
    void write(const std::string& relative, const std::string& contents) const
    {
        std::filesystem::create_directories(path(relative).parent_path());
        std::ofstream(path(relative), std::ios::binary) << contents;
    }
    // Takes a file or a whole folder: remove("public") deletes index.html too. A missing path is
    // no error.
    void remove(const std::string& relative) const { std::filesystem::remove_all(path(relative)); }

    void writeConfig(const std::string& json) const { write("keelson.config.json", json); }
    void writeInfoPlist(const std::string& json) const { write("Info.json", json); }

    // A package object reads Info.json once, so each caller and each descriptor gets a
    // fresh one.
    std::shared_ptr<const platform::AppPackage> appPackage() const
    {
        return std::make_shared<platform::AppPackage>(folder_.path());
    }
    std::shared_ptr<keelson::KELInstanceDescriptor> defaultDescriptor() const
    {
        return keelson::KELInstanceDescriptor::makeDefault(platform::AppPackage(folder_.path()));
    }
    std::shared_ptr<keelson::KELInstanceDescriptor> descriptorAt(std::optional<platform::Url> location,
                                                                 std::optional<platform::Url> configFile,
                                                                 std::optional<platform::Url> legacyFile) const
    {
        return keelson::KELInstanceDescriptor::makeAtLocation(
            std::move(location), std::move(configFile), std::move(legacyFile), platform::AppPackage(folder_.path()));
    }

    // The default instance's configuration with this keelson.config.json.
    std::shared_ptr<const keelson::KELInstanceConfiguration> configuration(const std::string& json,
                                                                           bool isDebug = false) const
    {
        // The JSON stays in the folder, so later calls find it as well.
        writeConfig(json);
        auto descriptor = defaultDescriptor();
        return keelson::KELInstanceConfiguration::make(*descriptor, isDebug);
    }

private:
    // The package root, one level above resources(); package objects are opened on the root.
    TemporaryDirectory folder_;
};

} // namespace testing_support
