#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Characters of a box's text that are looked at.
inline constexpr qsizetype kNumberReadLimit = 255;
inline constexpr qsizetype kFileNameReadLimit = 1023;

// A number box's value: leading white space, one optional sign, decimal digits
// in wrapping 32-bit arithmetic; the rest is ignored and no digit reads as 0.
int32_t ReadNumberText(const QString& text);

// The path as the file functions take it: the first 1023 characters,
// otherwise unchanged, in the file system's encoding.
QByteArray ReadFileNameText(const QString& text);
