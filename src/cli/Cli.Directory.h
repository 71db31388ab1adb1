#pragma once
// novaset directory list | connect-info DEVICE: the company's WUX.Next directory over verified
// HTTPS, headless, through the same client the window uses.

#include "Cli.Session.h"

int RunDirectoryCommand(TCliSession& session);
