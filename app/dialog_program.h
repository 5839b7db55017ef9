#pragma once

class CRawAudioApp;

// The dialog program from start to end, as main runs it: Qt's settings kept
// off the disk, the application set up, SIGINT and SIGTERM watched, app's
// main dialog run. Returns the exit status; a run that a signal ended ends
// the process by that signal instead, once everything is closed.
int RunDialogProgram(CRawAudioApp& app, int& argc, char** argv);
