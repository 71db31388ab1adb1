// The transport tests run with an application object, so that job callbacks and information
// hand-overs (the directory client's job endings among them) really go to the test's main
// thread, which pumps its events while it waits.
#include "QtTestApplication.h"

namespace {
const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtTestApplication);
}
