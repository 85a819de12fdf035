// Start-up and run-time work on the special variables that needs the arrays
// and the fields: binding them in the symbol table, the binary-mode switch
// behind BINMODE and the loading of ENVIRON.
#pragma once

struct AssocArray;

// Binds the special variables of records/special.h (symbol kinds and initial
// values); ENVIRON gets the deferred kind and no array yet.
void bind_special_variables();

// Applies a BINMODE value: RS becomes "\r\n" for text-mode binary input, else
// "\n"; ORS "\r\n" for text-mode binary output, else "\n"; BINMODE the number.
// On Linux text and binary streams are the same, so only the separators and
// the recorded flags change.
void set_binary_mode(int flags);

// Fills `array` from the process environment, in the platform's order:
// "NAME=VALUE" becomes the text key NAME with the mbstrn value VALUE (split at
// the first "="); entries without "=" are skipped. The scanner calls it the
// first time the program names ENVIRON, after making the symbol an array.
void load_environ(AssocArray *array);
