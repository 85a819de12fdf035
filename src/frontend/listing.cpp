// The program listing of -W dump.
#include "frontend/listing.h"

#include <cstring>

#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/pool.h"
#include "core/print_quoted.h"
#include "core/symbol.h"
#include "frontend/code.h"
#include "frontend/function.h"
#include "records/field.h"
#include "regex/cache.h"
#include "regex/regex.h"

namespace {

// The keyword builtins are not rows of builtin_table; the listing names
// their handlers from here.
struct SpecialBuiltin {
    BuiltinHandler handler;
    const char *name;
};
// Three handlers share the name "split", so a listing does not tell these variants apart. The
// search ends at the null handler, not at the empty name.
constexpr SpecialBuiltin special_builtin_table[] = {
    {bi_split, "split"},     {bi_split_fs, "split"}, {bi_length, "length"},
    {bi_alength, "alength"}, {bi_match, "match"},    {bi_getline, "getline"},
    {bi_sub, "sub"},         {bi_gsub, "gsub"},      {bi_csv_split, "split"},
    {nullptr, ""},
};

// Expressions met while listing, newest first; their machines follow the code.
struct RegexListNode {
    RegexListNode *next;
    ReCacheEntry *entry;
};
RegexListNode *regex_listing_queue;

// Puts the entry in front without looking for an earlier one, so an expression used twice in the
// code has its machine printed twice. The node only points at the entry; write_listing later frees
// the node and leaves the entry alone.
void queue_regex(ReCacheEntry *entry) {
    RegexListNode *node = static_cast<RegexListNode *>(pool_alloc(sizeof(RegexListNode)));
    node->next = regex_listing_queue;
    node->entry = entry;
    regex_listing_queue = node;
}

// Searches by handler address, first in builtin_table, which ends at a null name, then in the
// keyword builtins. A handler in neither table still gets a printable text, so callers need no
// null check.
const char *builtin_name(BuiltinHandler handler) {
    for (const BuiltinEntry *row = builtin_table; row->name; ++row)
        if (row->handler == handler)
            return row->name;
    for (const SpecialBuiltin *row = special_builtin_table; row->handler; ++row)
        if (row->handler == handler)
            return row->name;
    return "unknown builtin";
}

bool is_named_field_cell(const Cell *cell) {
    return cell == &NF || cell == &RS || cell == &FS || cell == &CONVFMT || cell == &OFMT;
}

// The address printed here is the key to the machine: the same value heads its "# regex" section
// after the code.
void list_regex(std::FILE *stream, const char *name, ReCacheEntry *entry) {
    queue_regex(entry);
    std::fprintf(stream, "%s\t%p\t", name, static_cast<void *>(entry));
    const SharedString *text = regex_source_text(entry);
    print_quoted(stream, text->str(), text->len, '/');
    std::fputc('\n', stream);
}

// A replacement without source text is listed as an empty quoted string, so the column is never
// left blank.
void list_replacement(std::FILE *stream, const char *name, const char *form, const Cell *cell) {
    std::fprintf(stream, "%s\t%s\t", name, form);
    const SharedString *text = replacement_source_text(cell);
    if (text)
        print_quoted(stream, text->str(), text->len, '"');
    else
        print_quoted(stream, "", 0, '"');
    std::fputc('\n', stream);
}

// The cell's type tag decides how the operand is read; for C_RE the cell's pointer is taken as a
// regex cache entry. A type without a case is still listed, as WEIRD, and does not stop the
// listing.
void list_constant(std::FILE *stream, const char *name, Cell *cell) {
    switch (cell->type) {
    case C_RE:
        list_regex(stream, name, static_cast<ReCacheEntry *>(cell->ptr));
        break;
    case C_SPACE:
        std::fprintf(stream, "%s\tspace split\n", name);
        break;
    case C_SNULL:
        std::fprintf(stream, "%s\tnull split\n", name);
        break;
    case C_REPL:
        list_replacement(stream, name, "repl", cell);
        break;
    case C_REPLV:
        list_replacement(stream, name, "replv", cell);
        break;
    default:
        std::fprintf(stream, "%s\tWEIRD\n", name);
        break;
    }
}

// The builtin call that follows a deferred length now calls bi_alength; the
// process ends after the listing, so nothing else sees the change.
void switch_to_alength(Instr *deferred) {
    // The deferred instruction takes two words, so word 2 is the next opcode and word 3 its
    // handler. The opcode is tested first because word 3 holds a handler only after _BUILTIN;
    // otherwise the write would damage another instruction.
    if (deferred[2].op == op::_BUILTIN)
        deferred[3].fn = bi_alength;
}

// Lists the push that the symbol's present kind calls for, not the deferred opcode itself. The
// caller has already printed the offset, so the "# patching" note ends that line and the push gets
// a line of its own without an offset.
void list_defer_alen(std::FILE *stream, Instr *p) {
    Symbol *symbol = p[1].sym;
    std::fprintf(stream, "# patching %s\n    .\t", type_to_str(symbol->kind));
    switch (symbol->kind) {
    case SYM_ARRAY:
        std::fprintf(stream, "a_pusha\t%s\t# defer_alen\n", symbol->name);
        switch_to_alength(p);
        break;
    case SYM_VARIABLE:
        std::fprintf(stream, "pushi\t%s\t# defer_alen\n", symbol->name);
        break;
    case SYM_UNTYPED:
        std::fprintf(stream, "pushi\t%s\t# defer_alen\n", "@missing");
        break;
    default:
        internal_error("da A_LENGTH");
    }
}

// Does for a parameter what list_defer_alen does for a global name. The kind is looked up in the
// function's record at this moment, so the listing shows what the calls have settled by now; a
// parameter still untyped is shown as @missing.
void list_defer_len(std::FILE *stream, Instr *p) {
    const DeferredLocal *record = static_cast<const DeferredLocal *>(p[1].ptr);
    int kind = record->function->param_kinds[record->param_index];
    std::fprintf(stream, "# patching %s\n    .\t", type_to_str(kind));
    switch (kind) {
    case SYM_LOCAL_VARIABLE:
        std::fprintf(stream, "l_pushi\t@%hd\t# defer_len\n", record->param_index);
        break;
    case SYM_LOCAL_ARRAY:
        std::fprintf(stream, "la_pusha\t@%hd\t# defer_len\n", record->param_index);
        switch_to_alength(p);
        break;
    case SYM_LOCAL_UNTYPED:
        std::fprintf(stream, "pushi\t%s\t# defer_len\n", "@missing");
        break;
    default:
        internal_error("da _LENGTH");
    }
}

// Stops at halt without listing it, so a block holding nothing else prints no lines. Each step
// relies on the address list_instruction returns.
void list_block(Instr *start) {
    for (Instr *p = start; p->op != op::halt;)
        p = list_instruction(p, start, stdout);
    std::fflush(stdout);
}

} // namespace

const char *opcode_name(const Instr *p) {
    std::intptr_t code = p->op;
    if (code == op::_BUILTIN)
        return builtin_name(p[1].fn);
    if (code == op::_PRINT)
        return p[1].fn == bi_printf ? "printf" : "print";
    // The code indexes instruction_info below, so a value outside the table must be caught first.
    if (code < 0 || code >= opcode_count)
        return "bad instruction";
    return instruction_info[code].mnemonic;
}

// The returned address must skip the opcode and all its operand words. A wrong count would make
// list_block take an operand for an opcode and could carry it past halt. An instruction with a new
// operand therefore needs a case here, since the default steps one word.
Instr *list_instruction(Instr *p, Instr *block_start, std::FILE *stream) {
    const char *name = opcode_name(p);
    long offset = static_cast<long>(p - block_start);
    std::fprintf(stream, "%03ld .\t", offset);
    switch (p->op) {
    case op::_BUILTIN:
    case op::_PRINT:
        std::fprintf(stream, "%s\n", name);
        return p + 2;
    case op::f_pusha:
        if (is_named_field_cell(p[1].cp))
            std::fprintf(stream, "%s\t%s\n", name, symbol_name_of(SYM_FIELD, p[1].cp));
        else
            std::fprintf(stream, "%s\t$%lld\n", name, static_cast<long long>(field_index(p[1].cp)));
        return p + 2;
    case op::f_pushi:
        // The field number comes from the second operand word; the first is skipped.
        std::fprintf(stream, "%s\t$%d\n", name, static_cast<int>(p[2].op));
        return p + 3;
    case op::f_print: {
        std::fprintf(stream, "%s", name);
        // Word 1 is the count and word 2 packs the field numbers, 16 bits each, lowest first. A
        // count of 2 with 0x00030001 lists $1 and then $3. The count must not exceed what one word
        // holds, four on a 64-bit machine.
        auto packed = static_cast<std::uintptr_t>(p[2].op);
        for (std::intptr_t i = 0; i < p[1].op; ++i)
            std::fprintf(stream, "\t$%u", static_cast<unsigned>(packed >> (16 * i) & 0xffff));
        std::fputc('\n', stream);
        return p + 3;
    }
    case op::pushc:
        list_constant(stream, name, p[1].cp);
        return p + 2;
    case op::pushd:
        // Six significant digits are shown, so 3.14159265 is listed as 3.14159 although the code
        // holds the full value.
        std::fprintf(stream, "%s\t%.6g\n", name, *p[1].dp);
        return p + 2;
    case op::pushs:
        std::fprintf(stream, "%s\t", name);
        print_quoted(stream, p[1].sp->str(), p[1].sp->len, '"');
        std::fputc('\n', stream);
        return p + 2;
    case op::pushint:
    case op::a_cat:
    case op::l_pusha:
    case op::l_pushi:
    case op::lae_pusha:
    case op::lae_pushi:
    case op::la_pusha:
        std::fprintf(stream, "%s\t%d\n", name, static_cast<int>(p[1].op));
        return p + 2;
    case op::pusha:
        std::fprintf(stream, "%s\t%s\n", name, symbol_name_of(SYM_VARIABLE, p[1].cp));
        return p + 2;
    case op::pushi: {
        const Cell *cell = p[1].cp;
        // Cells are recognised by address. The special ones are tested before the last branch,
        // which looks the cell up among the ordinary variables.
        if (cell == &field_bank0[0])
            std::fprintf(stream, "%s\t$0\n", name);
        else if (cell == &fs_shadow)
            std::fprintf(stream, "%s\t@fs_shadow\n", name);
        else if (cell == &RS || cell == &FS || cell == &CONVFMT || cell == &OFMT)
            std::fprintf(stream, "%s\t%s\n", name, symbol_name_of(SYM_FIELD, cell));
        else
            std::fprintf(stream, "%s\t%s\n", name, symbol_name_of(SYM_VARIABLE, cell));
        return p + 2;
    }
    case op::ae_pusha:
    case op::ae_pushi:
    case op::a_pusha:
        std::fprintf(stream, "%s\t%s\n", name, symbol_name_of(SYM_ARRAY, p[1].array));
        return p + 2;
    case op::jmp:
    case op::jnz:
    case op::jz:
    case op::ljz:
    case op::ljnz:
        // Jump operands count from the operand word, not from the opcode, hence the 1: a jump at
        // 010 with operand 5 lists target 016. Names under eight characters get a second tab to
        // keep the targets in one column.
        std::fprintf(stream, "%s%s%03d\n", name, std::strlen(name) < 8 ? "\t\t" : "\t",
                     static_cast<int>(offset + 1 + p[1].op));
        return p + 2;
    case op::set_al:
    case op::aloop:
        std::fprintf(stream, "%s\t%03ld\n", name, offset + 1 + static_cast<long>(p[1].op));
        return p + 2;
    case op::match0:
    case op::match1:
        list_regex(stream, name, p[1].re);
        return p + 2;
    case op::call:
    case op::callx:
        std::fprintf(stream, "%s\t%s\t%d\n", name, p[1].fbp->name, static_cast<int>(p[2].op));
        return p + 3;
    case op::range: {
        // The three positions are relative to the word after the opcode, as with jumps: for a
        // range at 020, an operand of 4 lists as 025. Word 1 is not shown.
        long state = offset + 1;
        std::fprintf(stream, "%s\t%03ld %03ld %03ld\n", name, state + static_cast<long>(p[2].op),
                     state + static_cast<long>(p[3].op), state + static_cast<long>(p[4].op));
        return p + 5;
    }
    case op::defer_alen:
        // This may change the handler of the following instruction, which is listed next and then
        // appears as alength.
        list_defer_alen(stream, p);
        return p + 2;
    case op::defer_len:
        list_defer_len(stream, p);
        return p + 2;
    default:
        std::fprintf(stream, "%s\n", name);
        return p + 1;
    }
}

// Empties both queues as it goes, so a second call would list no functions. The functions and
// blocks must come before the machines, because listing their code is what fills
// regex_listing_queue.
void write_listing() {
    while (FunctionListNode *node = function_listing_queue) {
        function_listing_queue = node->next;
        std::printf("function %s\n", node->function->name);
        list_block(node->function->code);
        pool_free(node, sizeof(FunctionListNode));
    }
    // A null start means the program has no such block, and its heading is left out too.
    if (program.begin_start) {
        std::printf("BEGIN\n");
        list_block(program.begin_start);
    }
    if (program.end_start) {
        std::printf("END\n");
        list_block(program.end_start);
    }
    if (program.main_start) {
        std::printf("MAIN\n");
        list_block(program.main_start);
    }
    // Nodes come off the front, so the machines appear in the reverse of the order in which the
    // code above mentioned them.
    while (RegexListNode *node = regex_listing_queue) {
        regex_listing_queue = node->next;
        std::printf("# regex %p\n", static_cast<void *>(node->entry));
        print_machine(node->entry->machine, stdout);
        pool_free(node, sizeof(RegexListNode));
    }
    std::fflush(stdout);
}
