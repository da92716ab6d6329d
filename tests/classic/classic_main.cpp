// Runs the registered classic dashboard test classes on the offscreen
// platform unless a platform is named.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "classic/classic_test_registry.h"

namespace beaconry::testing {

namespace {

std::map<std::string, ClassicTestFactory>& classic_registry() {
  static std::map<std::string, ClassicTestFactory> registry;
  return registry;
}

}  // namespace

int run_fake_portal(int argc, char** argv, uint scheme);
int run_classic_screenshots(const QString& folder);

int register_classic_test(const char* name, ClassicTestFactory factory) {
  classic_registry()[name] = std::move(factory);
  return static_cast<int>(classic_registry().size());
}

}  // namespace beaconry::testing

int main(int argc, char** argv) {
  // A child of the theme tests: the desktop portal on the same session bus.
  if (argc == 3 && std::strcmp(argv[1], "--fake-portal") == 0)
    return beaconry::testing::run_fake_portal(1, argv, static_cast<uint>(std::atoi(argv[2])));
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  if (argc == 3 && std::strcmp(argv[1], "--screenshots") == 0)
    return beaconry::testing::run_classic_screenshots(QString::fromLocal8Bit(argv[2]));

  std::vector<char*> args(argv, argv + argc);
  std::string only;
  if (args.size() > 1 && args[1][0] != '-') {
    only = args[1];
    args.erase(args.begin() + 1);
  }
  int failed_classes = 0;
  int ran = 0;
  for (auto& [name, factory] : beaconry::testing::classic_registry()) {
    if (!only.empty() && name != only)
      continue;
    std::unique_ptr<QObject> test = factory();
    ++ran;
    if (QTest::qExec(test.get(), static_cast<int>(args.size()), args.data()) != 0)
      ++failed_classes;
  }
  if (ran == 0) {
    std::fprintf(stderr, "classic_tests: no test class named %s\n", only.c_str());
    return 1;
  }
  std::printf("classic_tests: %d classes run, %d failed\n", ran, failed_classes);
  return failed_classes == 0 ? 0 : 1;
}
