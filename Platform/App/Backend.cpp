/*
 * Owns the process's single backend and supplies the default covering window, which is an ordinary
 * window that ignores the covered controller.
 */
#include "Platform/App/Backend.h"

#include "Platform/Base/Fatal.h"

namespace platform {

namespace {
std::unique_ptr<Backend>& installed()
{
    static std::unique_ptr<Backend> backend;
    return backend;
}
} // namespace

Backend& Backend::current()
{
    if (!installed())
        fatal("platform: no backend installed before use");
    return *installed();
}

// Installing again destroys the previous backend, so references obtained from current() must not
// be kept across it.
void Backend::install(std::unique_ptr<Backend> backend) { installed() = std::move(backend); }

bool Backend::isInstalled() { return installed() != nullptr; }

std::shared_ptr<Window> Backend::createCoveringWindow(const std::shared_ptr<ViewController>&) { return createWindow(); }

} // namespace platform
