/*
 * Registers a TQtTestApplication as a gtest global environment for all end-to-end tests.
 */
#include "QtTestApplication.h"

namespace {
const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtTestApplication);
}
