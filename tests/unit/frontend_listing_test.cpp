// Listing lines of instruction forms the code generator does not emit, or
// emits only in odd corners: unknown opcodes and handlers, a constant cell
// of a plain type, the second call form, array-loop and range offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtins/handlers.h"
#include "core/cell.h"
#include "frontend/listing.h"
#include "program/instructions.h"
#include "records/field.h"

namespace {

Cell *not_a_builtin(Cell *sp) {
    return sp;
}

// Lists a hand-made block up to its halt, as list_block does.
std::string list(std::vector<Instr> block) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&text, &size);
    for (Instr *p = block.data(); p->op != op::halt;)
        p = list_instruction(p, block.data(), stream);
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(FrontendListing, OddInstructionForms) {
    if (fbankv == nullptr)
        field_init();
    Cell number{};
    number.type = C_DOUBLE;
    number.dval = 2;
    std::vector<Instr> block = {
        op::stop, // 000
        200,      // 001: no such opcode
        op::_BUILTIN,
        not_a_builtin, // 002
        op::pushc,
        &number, // 004
        op::f_pusha,
        field_cell(5), // 006
        op::set_al,
        4, // 008: operand at 9
        op::aloop,
        -2, // 010: operand at 11
        op::range,
        1,
        5,
        7,
        9, // 012: state word at 13
        op::ljz,
        -13, // 017: operand at 18
        op::halt,
    };
    EXPECT_EQ(list(block), "000 .\tstop\n"
                           "001 .\tbad instruction\n"
                           "002 .\tunknown builtin\n"
                           "004 .\tpushc\tWEIRD\n"
                           "006 .\tf_pusha\t$5\n"
                           "008 .\tset_al\t013\n"
                           "010 .\taloop\t009\n"
                           "012 .\trange\t018 020 022\n"
                           "017 .\tljz\t\t005\n");
}

TEST(FrontendListing, OpcodeNames) {
    Instr print_call[] = {op::_PRINT, bi_print};
    Instr printf_call[] = {op::_PRINT, bi_printf};
    Instr length_call[] = {op::_BUILTIN, bi_length};
    Instr substr_call[] = {op::_BUILTIN, bi_substr};
    Instr negation[] = {op::not_};
    Instr too_big[] = {opcode_count};
    EXPECT_STREQ(opcode_name(print_call), "print");
    EXPECT_STREQ(opcode_name(printf_call), "printf");
    EXPECT_STREQ(opcode_name(length_call), "length");
    EXPECT_STREQ(opcode_name(substr_call), "substr");
    EXPECT_STREQ(opcode_name(negation), "not");
    EXPECT_STREQ(opcode_name(too_big), "bad instruction");
}

} // namespace
