#pragma once

#include <string_view>

// ShowError's box: modal, critical, captioned "MIRVO Error", one OK button,
// owned by the window the sound system recorded (none before one is).
void ShowErrorBox(std::string_view text);

// ShowNotice's box: modal, informational, captioned "MIRVO", one OK button,
// owned as the error box is.
void ShowNoticeBox(std::string_view text);

// Makes ShowErrorBox the presenter of every ShowError, and ShowNoticeBox that
// of every ShowNotice.
void InstallErrorBox();
