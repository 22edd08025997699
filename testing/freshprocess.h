// Runs part of a test in a fresh run of the test program, for tests that
// need a process no other test has touched: one that loads copies of the
// modules from another folder, while the bin folder's copies (loaded by
// other tests of the program, never unloaded) would answer to the same
// file names. GoogleTest's "threadsafe" death-test style starts the program
// again for this one test; the part's failures show in its output and its
// exit code.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// EXPECT_IN_FRESH_PROCESS(call): inside a TEST or TEST_F body, runs `call`
// (a function with its own EXPECTs and ASSERTs; the new process has run the
// fixture's SetUp too) and then the fixture's TearDown in a new process,
// and expects no failure there.
#define EXPECT_IN_FRESH_PROCESS(call)                                 \
  do {                                                                \
    const std::string zepStyle_ = GTEST_FLAG_GET(death_test_style);   \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                   \
    EXPECT_EXIT(                                                      \
        {                                                             \
          call;                                                       \
          TearDown();                                                 \
          std::fflush(nullptr);                                       \
          _exit(::testing::Test::HasFailure() ? 1 : 0);               \
        },                                                            \
        ::testing::ExitedWithCode(0), "");                            \
    GTEST_FLAG_SET(death_test_style, zepStyle_);                      \
  } while (0)
