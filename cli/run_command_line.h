#pragma once

#include <string>
#include <variant>
#include <vector>

// The arguments the dialog program is to get after its name.
using DialogArguments = std::vector<std::string>;

// main()'s first call. Runs what the arguments ask for without any window
// system (play, dump, --help, --version, a usage error) and returns its exit
// status; returns the dialog program's arguments when they ask for the dialog
// ("mirvo", "mirvo FILE").
std::variant<int, DialogArguments> RunCommandLine(int argc, char** argv);

// Makes SIGINT, SIGTERM and SIGHUP ask play, dump and guess to end
// (InterruptRequested), which they do at once, leaving nothing behind.
void CatchStopSignals();
