/*
 * Sets the globals character_mode and decimal_point_char from the process's C locale; nl_langinfo
 * reports the LC_CTYPE in force, so that must be set first.
 */
#include "startup/locale.h"

#include <clocale>
#include <langinfo.h>
#include <strings.h>

#include "core/globals.h"

namespace {

bool codeset_is_utf8() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

} // namespace

void choose_character_mode() {
    character_mode = codeset_is_utf8();
}

void adopt_utf8_character_mode() {
    character_mode = 1;
    // A failed setlocale changes nothing, so the other spelling can still be tried.
    if (!codeset_is_utf8() && !std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "C.utf8");
}

void adopt_numeric_locale() {
    decimal_point_char = 0;
    if (std::setlocale(LC_NUMERIC, "")) {
        const char *point = std::localeconv()->decimal_point;
        if (point && point[0] && !point[1])
            decimal_point_char = point[0];
        else
            std::setlocale(LC_NUMERIC, "C");
    }
    // Zero stands for ".": a "," locale leaves ',' here.
    if (decimal_point_char == '.')
        decimal_point_char = 0;
}
