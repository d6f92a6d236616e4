#pragma once

// The real GTK backend for an in-process end-to-end suite: its own application id,
// and never handed over to another running instance, so parallel suites stay apart.

#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"

#include <string>

namespace testing_support {

inline void installGtkTestBackend(const std::string& applicationId)
{
    platform::gtk::BackendOptions options;
    options.applicationId = applicationId;
    options.nonUnique = true;
    platform::Backend::install(platform::gtk::createBackend(options));
}

} // namespace testing_support
