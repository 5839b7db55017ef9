#pragma once

#include <optional>

// main()'s first call. Runs what the arguments ask for without any window
// system (play, dump, --help, --version, a usage error) and returns its exit
// status; returns nothing when they ask for the dialog ("mirvo", "mirvo FILE").
std::optional<int> RunCommandLine(int argc, char** argv);
