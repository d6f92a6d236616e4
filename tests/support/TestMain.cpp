#include "Platform/Threads/Dispatch.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Tests pump the GLib default context from this thread.
    platform::Dispatch::adoptCurrentThreadAsMain();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
