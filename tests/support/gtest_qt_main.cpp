#include <gtest/gtest.h>

#include <QCoreApplication>

// The run posts its state changes to the application's event loop, so every test process has one.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
