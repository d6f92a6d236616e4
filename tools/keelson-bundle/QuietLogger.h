#pragma once

// A logger for the updater code the tool runs (checksums, decryption, unpacking)
// that prints nothing: the tool words its own results and errors.

#include "TidewellKeelsonUpdater/Core/Logger.h"

namespace bundletool {

inline tidewell::Logger& quietLogger()
{
    static tidewell::Logger logger{std::string(tidewell::Logger::updaterTag)};
    static const bool silenced = (logger.setLevel(tidewell::LogLevel::silent), true);
    (void)silenced;
    return logger;
}

} // namespace bundletool
