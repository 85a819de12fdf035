// Shows a person where a compile error was found. When standard error is a
// terminal, each compile error's message is followed by the source line of the
// current token and a caret under the token's first character; when it is not,
// the messages stay exactly as they are, for the scripts that read them.
#pragma once

// Installs the writer into the diagnostics for the parse, and takes it out
// after it: errors found later (a call never resolved) have no current token
// to point at.
void install_source_context();
void remove_source_context();
