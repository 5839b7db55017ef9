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

// An offset or count box's value for a source of sourceLength bytes. A text
// that is wholly one of the command line's byte sizes with a 0x or a unit
// ("0x493E0", "64K", "3GB") takes that value. Other texts read as
// ReadNumberText reads them, wrapping at 32 bits, except that plain digits
// take their 64-bit value for a source longer than 2,147,483,647 bytes,
// whose bytes beyond that only such numbers name.
int64_t ReadRangeText(const QString& text, uint64_t sourceLength);

// The path as the file functions take it: the first 1023 characters,
// otherwise unchanged, in the file system's encoding.
QByteArray ReadFileNameText(const QString& text);
