#pragma once
// The commands of the headless program, each on a started session: connect, do the job
// through the controller and the data modules, say goodbye and disconnect.

#include "Cli.Session.h"

int RunCliCommand(TCliSession& session);
