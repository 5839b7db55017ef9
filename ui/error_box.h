#pragma once

#include <string_view>

// ShowError's box: modal, critical, captioned "MIRVO Error", one OK button,
// owned by the window the sound system recorded (none before one is).
void ShowErrorBox(std::string_view text);

// Makes ShowErrorBox the presenter of every ShowError.
void InstallErrorBox();
