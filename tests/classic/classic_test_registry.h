#pragma once
// One program for every classic dashboard test class: each *_test.cpp
// registers its classes with CLASSIC_TEST(Class), and the main runs them.
//
//   classic_tests                      every class
//   classic_tests ThemeManagerTest     one class (then Qt Test's own arguments)
#include <QObject>
#include <functional>
#include <memory>

namespace beaconry::testing {

using ClassicTestFactory = std::function<std::unique_ptr<QObject>()>;
int register_classic_test(const char* name, ClassicTestFactory factory);

}  // namespace beaconry::testing

#define CLASSIC_TEST(Class)                                                                      \
  static const int classic_test_registered_##Class = ::beaconry::testing::register_classic_test( \
      #Class, [] { return std::unique_ptr<QObject>(std::make_unique<Class>()); })
