// The compiled limits of kesh, in one place: stack and buffer sizes, nesting
// bounds and the sizes that fix the layout of the field storage. Each module
// that enforces a limit includes this header; the message that reports one
// going over names it ("program limit exceeded: <what> size=<size>").
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Compilation ----

// Compile errors reported before the fifth ends the process with status 2.
constexpr int compile_error_limit = 5;
// The scanner reads program files in blocks of this many bytes.
constexpr std::size_t source_buffer_size = 8192;
// The scanner's token text (names, numbers, strings, regular expressions).
inline constexpr std::size_t scratch_buffer_size = 8192;
// The longest regular-expression literal, in bytes.
constexpr std::size_t regex_size_limit = 8190;
// The most parameters a function may have and the most arguments a call may
// pass: counts and indexes are stored in single bytes.
inline constexpr int max_function_params = 255;
// A new code block holds this many words and grows by as many.
inline constexpr std::size_t CODE_BLOCK_WORDS = 512;
// Margin of words below a code block's limit: emit_op may write at most this
// many words between two emissions that check for space.
inline constexpr std::size_t CODEWARN = 16;

// ---- Running ----

// The evaluation stack: 1024 cells; a push that makes the top reach the guard
// (16 cells below the end) is the fatal "eval stack" limit. Handlers may use
// the 16 cells above the guard without checks.
inline constexpr int eval_stack_size = 1024;
inline constexpr int eval_stack_guard_index = eval_stack_size - 16;
// A function call whose arguments end at or beyond this cell of a segment
// runs on a fresh segment (its arguments stay in the caller's).
inline constexpr int eval_stack_switch_index = eval_stack_size / 2;
static_assert(eval_stack_switch_index < eval_stack_guard_index,
              "a body starting below the switch has room before the guard");
// Nested invocations of the interpreter (function calls, range patterns):
// the bound comes from the stack the interpreter runs on, kept within these.
// The cap is deep enough for f(1000000) with room to spare, small enough that
// unbounded recursion ends well before the memory of an ordinary machine does
// (a few hundred bytes per level).
inline constexpr int call_nesting_floor = 16;
inline constexpr int call_nesting_cap = 2000000;
// The sprintf (and strftime) buffer unless `-W sprintf=N` asks for more.
inline constexpr std::size_t sprintf_default_size = 8192;

// ---- Records and fields ----

// Buffer size of a new input stream; a buffer that one record fills doubles.
constexpr std::size_t INPUT_BUFFER_SIZE = 0x80000;
// Output files and commands get buffers of this size unless they are terminals: 64 KB
// cuts the write calls to an eighth of 8 KB's, and larger sizes measured no faster.
constexpr std::size_t output_buffer_size = 65536;
// Fields live in banks of FBANK_SIZE cells; fbankv[j] holds fields j*1024 .. j*1024+1023.
constexpr int FBANK_SHIFT = 10;
constexpr int FBANK_SIZE = 1 << FBANK_SHIFT;
// fbankv grows by this many bank pointers at a time (one chunk covers 1,048,576 fields).
constexpr int FBANKV_CHUNK = 1024;
// Field numbers from 2^31 up are refused: "program limit exceeded: field index
// size=2147483647" (at run time with the input-position trailer).
constexpr std::int64_t FIELD_INDEX_LIMIT = 2147483647;
