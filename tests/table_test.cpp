/*
 * Checks that table.h compiles after gtest; its one test always passes.
 */
#include <gtest/gtest.h>
#include "table.h"
TEST(Table, Placeholder) { SUCCEED(); }
