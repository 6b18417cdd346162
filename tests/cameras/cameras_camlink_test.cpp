#include <gtest/gtest.h>
TEST(CamlinkEndToEnd, Pending) {}
