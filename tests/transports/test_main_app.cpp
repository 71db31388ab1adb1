// The directory client hands its job endings to the user-interface thread: the test's main thread.
#include "QtTestApplication.h"

const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtTestApplication);
