#pragma once

// Several keelson-update-server processes with the same arguments (one publish
// folder, one database), each on a port of its own that it keeps when it is
// killed and started again.

#include "tests/support/KeelsonUpdateServerProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class UpdateServerInstances {
public:
    UpdateServerInstances(std::vector<std::string> arguments, int count) : arguments_(std::move(arguments))
    {
        for (int index = 0; index < count; ++index) {
            instances_.push_back(std::make_unique<KeelsonUpdateServerProcess>(arguments_));
            ports_.push_back(instances_.back()->port());
        }
    }

    const std::vector<int>& ports() const { return ports_; }
    KeelsonUpdateServerProcess& operator[](std::size_t index) { return *instances_.at(index); }

    // SIGKILL, as a crash or the out-of-memory killer ends it; returns once it has ended.
    void kill(std::size_t index) { instances_.at(index)->stop(SIGKILL); }

    // Starts it again on its port; returns once it listens.
    void restart(std::size_t index)
    {
        instances_.at(index).reset();
        instances_.at(index) = std::make_unique<KeelsonUpdateServerProcess>(arguments_, ports_.at(index));
    }

private:
    std::vector<std::string> arguments_;
    std::vector<int> ports_;
    std::vector<std::unique_ptr<KeelsonUpdateServerProcess>> instances_;
};

} // namespace testing_support
