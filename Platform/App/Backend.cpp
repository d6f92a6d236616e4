#include "Platform/App/Backend.h"

#include <cstdio>
#include <cstdlib>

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
    if (!installed()) {
        std::fputs("platform: no backend installed before use\n", stderr);
        std::abort();
    }
    return *installed();
}

void Backend::install(std::unique_ptr<Backend> backend) { installed() = std::move(backend); }

bool Backend::isInstalled() { return installed() != nullptr; }

} // namespace platform
