// The locales kesh adopts from the environment: the character mode (UTF-8
// characters or bytes) and the numeric locale's decimal point.
#pragma once

// Entry-point step after start-up: the numeric locale of the environment is
// adopted when its decimal point is one byte (otherwise "C" stays), and
// decimal_point_char remembers that byte unless it is ".".
void adopt_numeric_locale();

// Entry-point step after the character-type locale is set from the
// environment: character mode is on when its codeset is UTF-8.
void choose_character_mode();

// -W utf8: character mode whatever the locale. A character-type locale that is
// not UTF-8 is replaced by C.UTF-8 when the system has it, so that case mapping
// and the character classes know the non-ASCII characters.
void adopt_utf8_character_mode();
