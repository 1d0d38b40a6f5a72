// Test entry point for every suite that touches Qt: one QCoreApplication for the process, so that
// event loops, timers and networking work inside tests.
#include "platform/NetworkHttpClient.h"
#include "platform/network/LoadedHttpClient.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The network code is linked in rather than loaded from the module beside the application.
    vk::installHttpClientMaker([] { return std::make_shared<vk::NetworkHttpClient>(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
