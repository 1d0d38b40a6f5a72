// Test entry point for every suite that touches Qt: one QCoreApplication for the process, so that
// event loops, timers and networking work inside tests.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
