// The simulator's tests run with an application object, so that the network servers' socket
// threads can be handed work (queued calls need one).
#include "QtTestApplication.h"

namespace {
const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtTestApplication);
}
