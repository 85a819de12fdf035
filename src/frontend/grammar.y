/* The AWK grammar of kesh.  Reductions emit code directly into the active
   code block; there is no syntax tree.  Token numbers are fixed here so that
   the scanner, the keyword table and the syntax-error reporter agree. */

%token TK_BADCHAR 257
%token TK_BADNUMBER 258
%token TK_NEWLINE 259
%token TK_SEMICOLON 260
%token TK_LBRACE 261
%token TK_RBRACE 262
%token TK_LBRACKET 263
%token TK_RBRACKET 264
%token TK_COMMA 265
%token TK_OUTPUT_REDIRECT 266
%token TK_ASSIGN 267
%token TK_ADD_ASSIGN 268
%token TK_SUB_ASSIGN 269
%token TK_MUL_ASSIGN 270
%token TK_DIV_ASSIGN 271
%token TK_MOD_ASSIGN 272
%token TK_POW_ASSIGN 273
%token TK_QUESTION 274
%token TK_COLON 275
%token TK_OROR 276
%token TK_ANDAND 277
%token TK_IN 278
%token TK_MATCH_OP 279
%token TK_EQ 280
%token TK_NE 281
%token TK_LT 282
%token TK_LE 283
%token TK_GT 284
%token TK_GE 285
%token TK_CONCAT 286
%token TK_GETLINE 287
%token TK_PLUS 288
%token TK_MINUS 289
%token TK_TIMES 290
%token TK_DIVIDE 291
%token TK_MODULO 292
%token TK_NOT 293
%token TK_UNARY 294
%token TK_INPUT_REDIRECT 295
%token TK_PIPE 296
%token TK_POWER 297
%token TK_INCDEC 298
%token TK_DOLLAR 299
%token TK_FIELD 300
%token TK_LPAREN 301
%token TK_RPAREN 302
%token TK_NUMBER 303
%token TK_STRING 304
%token TK_REGEX 305
%token TK_NAME 306
%token TK_DOLLAR_NAME 307
%token TK_FUNC_NAME 308
%token TK_BUILTIN 309
%token TK_LENGTH 310
%token TK_PRINT 311
%token TK_PRINTF 312
%token TK_SPLIT 313
%token TK_MATCH 314
%token TK_SUB 315
%token TK_GSUB 316
%token TK_DO 317
%token TK_WHILE 318
%token TK_FOR 319
%token TK_BREAK 320
%token TK_CONTINUE 321
%token TK_IF 322
%token TK_ELSE 323
%token TK_DELETE 324
%token TK_BEGIN 325
%token TK_END 326
%token TK_EXIT 327
%token TK_NEXT 328
%token TK_NEXTFILE 329
%token TK_RETURN 330
%token TK_FUNCTION 331

%code requires {
#include "frontend/codegen.h"
#include "frontend/function.h"
#include "frontend/scanner.h"
#include "frontend/syntax_error.h"
}

%code {
#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "records/field.h"

// The parser's stacks hold 200 entries and never grow: a push beyond them is
// a syntax error, and bison ends the parse with result 2. Bison reports the
// overflow when the last slot of its stack is filled, so it gets one more.
#define YYINITDEPTH 201
#define YYMAXDEPTH 201

static int yylex();
static void yyerror(const char*);
}

%union {
  TokenValue tok;          // what the scanner gave with the token
  int off;                 // code offset of the first instruction of a construct
  ConcatChain chain;       // a concatenation: its start and its first `cat`
  int count;               // list lengths
  ExprPairList pair;       // a parenthesised list of two or more expressions
  BuiltinHandler handler;  // print/printf and sub/gsub
  FunctionRecord* func;
  CallArg* arg;
}

/* Values dropped by the error recovery are given back; the regular
   expressions belong to their cache and the names to the symbol table. */
%destructor { string_release($$.sp); } TK_STRING
%destructor { release_number($$.dp); } TK_NUMBER
%destructor { release_call_args($$); } <arg>

%type <tok> TK_OUTPUT_REDIRECT TK_MATCH_OP TK_INCDEC TK_NUMBER TK_STRING TK_REGEX
%type <tok> TK_NAME TK_DOLLAR_NAME TK_FUNC_NAME TK_BUILTIN TK_FIELD

%type <chain> concat_expr
%type <off> expr operand var_ref field_ref getline_var builtin_call
%type <off> regex_arg getline_from split_head sub_target stmt stmt_seq brace_block
%type <off> action_or_end return_stmt if_head while_head for_init for_test
%type <off> for_in_head code_pos call_pos
%type <count> opt_expr_list expr_list print_list opt_param_list param_list
%type <pair> expr_pair_list
%type <handler> print_kw sub_kw split_tail
%type <func> func_name_part func_header
%type <arg> call_arg_list call_args_open call_args_last

/* Operator binding, weakest first. Where the grammar itself is ambiguous
   between finishing a construct and reading on (a name followed by `++`, `in`,
   `,` or `)`; `length` followed by `(`; `getline` followed by its variable or
   `<`; a dangling `else`), the reduction gets PREFER_SHIFT and the parser
   reads on. */
%precedence PREFER_SHIFT
%precedence TK_NAME TK_COMMA TK_ELSE TK_LPAREN TK_RPAREN
%right TK_ASSIGN TK_ADD_ASSIGN TK_SUB_ASSIGN TK_MUL_ASSIGN TK_DIV_ASSIGN TK_MOD_ASSIGN TK_POW_ASSIGN
%right TK_QUESTION TK_COLON
%left TK_OROR
%left TK_ANDAND
%left TK_IN
%left TK_MATCH_OP
%left TK_EQ TK_NE TK_LT TK_LE TK_GT TK_GE
%left TK_CONCAT
%left TK_GETLINE
%left TK_PLUS TK_MINUS
%left TK_TIMES TK_DIVIDE TK_MODULO
%left TK_NOT TK_UNARY
%left TK_INPUT_REDIRECT TK_PIPE
%right TK_POWER
%left TK_INCDEC
%left TK_DOLLAR TK_FIELD

%start program
/* Every conflict is settled by the declarations above; a new one is an error. */
%expect 0

%%

/* The productions are numbered by their order here (bison's rule numbers);
   the code generation refers to them by number. */

/* 1-15: program items */
program : program_item ;
program : program program_item ;
program_item : rule_item ;
program_item : func_def ;
program_item : item_error brace_block ;
rule_item : brace_block ;
begin_mark : %empty { code_buffer.scope = SCOPE_BEGIN; enter_begin_end(SCOPE_BEGIN); } ;
rule_item : TK_BEGIN begin_mark brace_block { leave_scope(); } ;
end_mark : %empty { code_buffer.scope = SCOPE_END; enter_begin_end(SCOPE_END); } ;
rule_item : TK_END end_mark brace_block { leave_scope(); } ;
pattern_mark : %empty { emit_jump(op::jz, nullptr); } ;
rule_item : expr pattern_mark action_or_end { patch_jump(code_buffer.block.ptr); } ;
range_mark_1 : %empty { range_head($<off>-1); } ;
range_mark_2 : %empty { emit_single(op::stop); } ;
rule_item : expr TK_COMMA range_mark_1 expr range_mark_2 action_or_end { range_done($1, $6); } ;

/* 16-32: blocks and simple statements */
brace_block : TK_LBRACE stmt_seq TK_RBRACE { $$ = $2; } ;
brace_block : TK_LBRACE error TK_RBRACE {
    $$ = here();
    scanner.paren_depth = 0; scanner.getline_context = 0; scanner.print_context = 0;
    yyerrok;
  } ;
action_or_end : brace_block ;
action_or_end : terminator { $$ = here(); emit_default_action(); } ;
stmt_seq : stmt ;
stmt_seq : stmt_seq stmt ;
stmt : brace_block ;
stmt : expr terminator { emit_single(op::pop); } ;
stmt : terminator { $$ = here(); } ;
stmt : error terminator {
    $$ = here();
    scanner.paren_depth = 0; scanner.getline_context = 0; scanner.print_context = 0;
    yyerrok;
  } ;
stmt : TK_BREAK terminator { $$ = here(); emit_loop_exit(LOOP_BREAK); } ;
stmt : TK_CONTINUE terminator { $$ = here(); emit_loop_exit(LOOP_CONTINUE); } ;
stmt : return_stmt {
    if (code_buffer.scope != SCOPE_FUNCTION) report_compile_error("return outside function body");
  } ;
stmt : TK_NEXT terminator {
    $$ = here();
    if (code_buffer.scope != SCOPE_MAIN) report_compile_error("improper use of next");
    emit_single(op::next);
  } ;
stmt : TK_NEXTFILE terminator {
    $$ = here();
    if (code_buffer.scope != SCOPE_MAIN) report_compile_error("improper use of nextfile");
    emit_single(op::nextfile);
  } ;
terminator : TK_NEWLINE ;
terminator : TK_SEMICOLON ;

/* 33-56: expressions */
expr : concat_expr { $$ = $1.start; note_concat_expr($1); } ;
expr : var_ref TK_ASSIGN expr { emit_assignment($1, $3, false); } ;
expr : var_ref TK_ADD_ASSIGN expr { emit_single(op::add_asg); } ;
expr : var_ref TK_SUB_ASSIGN expr { emit_single(op::sub_asg); } ;
expr : var_ref TK_MUL_ASSIGN expr { emit_single(op::mul_asg); } ;
expr : var_ref TK_DIV_ASSIGN expr { emit_single(op::div_asg); } ;
expr : var_ref TK_MOD_ASSIGN expr { emit_single(op::mod_asg); } ;
expr : var_ref TK_POW_ASSIGN expr { emit_single(op::pow_asg); } ;
expr : expr TK_EQ expr { emit_single(op::eq); } ;
expr : expr TK_NE expr { emit_single(op::neq); } ;
expr : expr TK_LT expr { emit_single(op::lt); } ;
expr : expr TK_LE expr { emit_single(op::lte); } ;
expr : expr TK_GT expr { emit_single(op::gt); } ;
expr : expr TK_GE expr { emit_single(op::gte); } ;
expr : expr TK_MATCH_OP expr { emit_match($3, $2.ival); } ;
or_mark : %empty { emit_single(op::test); emit_jump(op::ljnz, nullptr); } ;
expr : expr TK_OROR or_mark expr { emit_single(op::test); patch_jump(code_buffer.block.ptr); } ;
and_mark : %empty { emit_single(op::test); emit_jump(op::ljz, nullptr); } ;
expr : expr TK_ANDAND and_mark expr { emit_single(op::test); patch_jump(code_buffer.block.ptr); } ;
cond_mark : %empty { emit_jump(op::jz, nullptr); } ;
colon_mark : %empty { emit_jump(op::jmp, nullptr); } ;
expr : expr TK_QUESTION cond_mark expr TK_COLON colon_mark expr {
    patch_jump(code_buffer.block.ptr);
    patch_jump(at($7));
  } ;
concat_expr : operand %prec TK_CONCAT { $$ = ConcatChain{$1, -1, -1}; } ;
concat_expr : concat_expr operand %prec TK_CONCAT {
    $$ = $1;
    if ($1.first_cat < 0) {
        $$.second = $2;
        $$.first_cat = here();
    }
    emit_single(op::cat);
  } ;

/* 57-82: operands */
operand : TK_NUMBER { $$ = here(); emit_op_arg(op::pushd, $1.dp); } ;
operand : TK_STRING { $$ = here(); emit_op_arg(op::pushs, $1.sp); } ;
operand : TK_NAME %prec PREFER_SHIFT { $$ = here(); emit_name_value($1.sym); } ;
operand : TK_LPAREN expr TK_RPAREN { $$ = $2; } ;
operand : TK_REGEX { $$ = here(); emit_op_arg(op::match0, $1.re); } ;
operand : operand TK_PLUS operand { emit_single(op::add); } ;
operand : operand TK_MINUS operand { emit_single(op::sub); } ;
operand : operand TK_TIMES operand { emit_single(op::mul); } ;
operand : operand TK_DIVIDE operand { emit_single(op::div); } ;
operand : operand TK_MODULO operand { emit_single(op::mod); } ;
operand : operand TK_POWER operand { emit_single(op::pow); } ;
operand : TK_NOT operand { $$ = $2; emit_single(op::not_); } ;
operand : TK_PLUS operand %prec TK_UNARY { $$ = $2; emit_single(op::uplus); } ;
operand : TK_MINUS operand %prec TK_UNARY { $$ = $2; emit_single(op::uminus); } ;
operand : builtin_call ;
operand : TK_NAME TK_INCDEC { $$ = here(); emit_name_post_incdec($1.sym, $2.ival); } ;
operand : TK_INCDEC var_ref { $$ = $2; emit_single($1.ival == '+' ? op::pre_inc : op::pre_dec); } ;
operand : field_ref TK_INCDEC { emit_single($2.ival == '+' ? op::f_post_inc : op::f_post_dec); } ;
operand : TK_INCDEC field_ref { $$ = $2; emit_single($1.ival == '+' ? op::f_pre_inc : op::f_pre_dec); } ;
var_ref : TK_NAME { $$ = here(); emit_name_address($1.sym); } ;
opt_expr_list : %empty { $$ = 0; } ;
opt_expr_list : expr_list ;
expr_list : expr { $$ = 1; } ;
expr_list : expr_list TK_COMMA expr { $$ = $1 + 1; } ;
builtin_call : TK_BUILTIN code_pos TK_LPAREN opt_expr_list TK_RPAREN {
    $$ = $2;
    emit_builtin_call($1.bip, $4);
  } ;
code_pos : %empty { $$ = here(); } ;
/* code_pos after the name of a called function, noting where the call is */
call_pos : %empty { $$ = here(); note_call_site($<tok>0.fbp); } ;

/* 83-92: print and printf */
stmt : print_kw code_pos print_list opt_output terminator {
    $$ = $2;
    print_done($1, $3, $2);
  } ;
print_kw : TK_PRINT { $$ = bi_print; scanner.print_context = 1; } ;
print_kw : TK_PRINTF { $$ = bi_printf; scanner.print_context = 1; } ;
print_list : opt_expr_list { emit_pushint($1); } ;
print_list : TK_LPAREN expr_pair_list TK_RPAREN { $$ = $2.count; emit_pushint($$); } ;
print_list : TK_LPAREN TK_RPAREN { $$ = 0; emit_pushint(0); } ;
expr_pair_list : expr TK_COMMA expr { $$ = ExprPairList{$1, 2}; } ;
expr_pair_list : expr_pair_list TK_COMMA expr { $$ = ExprPairList{$1.start, $1.count + 1}; } ;
opt_output : %empty ;
opt_output : TK_OUTPUT_REDIRECT expr { emit_pushint($1.ival); } ;

/* 93-107: if, do, while, for */
if_head : TK_IF TK_LPAREN expr TK_RPAREN {
    $$ = $3;
    skip_newlines();
    emit_jump(op::jz, nullptr);
  } ;
stmt : if_head stmt %prec PREFER_SHIFT { $$ = $1; patch_jump(code_buffer.block.ptr); } ;
else_kw : TK_ELSE { skip_newlines(); emit_jump(op::jmp, nullptr); } ;
stmt : if_head stmt else_kw stmt {
    $$ = $1;
    patch_jump(code_buffer.block.ptr);
    patch_jump(at($4));
  } ;
do_kw : TK_DO { skip_newlines(); loop_begin(); } ;
stmt : do_kw stmt TK_WHILE TK_LPAREN expr TK_RPAREN terminator { $$ = $2; do_done($2, $5); } ;
while_head : TK_WHILE TK_LPAREN expr TK_RPAREN { skip_newlines(); $$ = while_head_done($3); } ;
stmt : while_head stmt { $$ = $1; while_done($1, $2); } ;
stmt : for_init for_test for_step stmt { $$ = $1; for_done($2, $4); } ;
for_init : TK_FOR TK_LPAREN TK_SEMICOLON { $$ = here(); } ;
for_init : TK_FOR TK_LPAREN expr TK_SEMICOLON { $$ = $3; emit_single(op::pop); } ;
for_test : TK_SEMICOLON { $$ = here(); } ;
for_test : expr TK_SEMICOLON { $$ = for_test_done($1); } ;
for_step : TK_RPAREN { skip_newlines(); for_step_done(here(), false); } ;
for_step : expr TK_RPAREN { skip_newlines(); for_step_done($1, true); } ;

/* 108-116: arrays */
expr : expr TK_IN TK_NAME {
    check_array($3.sym);
    emit_array_push($3.sym);
    emit_single(op::a_test);
  } ;
expr : TK_LPAREN expr_pair_list TK_RPAREN TK_IN TK_NAME {
    $$ = $2.start;
    emit_op_arg(op::a_cat, $2.count);
    check_array($5.sym);
    emit_array_push($5.sym);
    emit_single(op::a_test);
  } ;
var_ref : TK_NAME code_pos TK_LBRACKET expr_list TK_RBRACKET { $$ = $2; emit_element($1.sym, $4, true); } ;
operand : TK_NAME code_pos TK_LBRACKET expr_list TK_RBRACKET %prec PREFER_SHIFT {
    $$ = $2;
    emit_element($1.sym, $4, false);
  } ;
operand : TK_NAME code_pos TK_LBRACKET expr_list TK_RBRACKET TK_INCDEC {
    $$ = $2;
    emit_element($1.sym, $4, true);
    emit_single($6.ival == '+' ? op::post_inc : op::post_dec);
  } ;
stmt : TK_DELETE TK_NAME code_pos TK_LBRACKET expr_list TK_RBRACKET terminator {
    $$ = $3;
    if ($5 > 1) emit_op_arg(op::a_cat, $5);
    check_array($2.sym);
    emit_array_push($2.sym);
    emit_single(op::a_del);
  } ;
stmt : TK_DELETE TK_NAME terminator {
    $$ = here();
    check_array($2.sym);
    emit_array_push($2.sym);
    emit_single(op::del_a);
  } ;
for_in_head : TK_FOR TK_LPAREN TK_NAME TK_IN TK_NAME TK_RPAREN {
    skip_newlines();
    $$ = here();
    for_in_head_done($3.sym, $5.sym);
  } ;
stmt : for_in_head stmt { $$ = $1; for_in_done($2); } ;

/* 117-129: fields */
field_ref : TK_FIELD { $$ = here(); emit_op_arg(op::f_pusha, $1.cp); } ;
field_ref : TK_DOLLAR TK_DOLLAR_NAME { $$ = here(); emit_dollar_name($2.sym); } ;
field_ref : TK_DOLLAR TK_DOLLAR_NAME code_pos TK_LBRACKET expr_list TK_RBRACKET {
    $$ = $3;
    emit_dollar_element($2.sym, $5);
  } ;
field_ref : TK_DOLLAR operand { $$ = $2; emit_single(op::fe_pusha); } ;
field_ref : TK_LPAREN field_ref TK_RPAREN { $$ = $2; } ;
operand : field_ref %prec PREFER_SHIFT { field_ref_to_value(); } ;
expr : field_ref TK_ASSIGN expr { emit_assignment($1, $3, true); } ;
expr : field_ref TK_ADD_ASSIGN expr { emit_single(op::f_add_asg); } ;
expr : field_ref TK_SUB_ASSIGN expr { emit_single(op::f_sub_asg); } ;
expr : field_ref TK_MUL_ASSIGN expr { emit_single(op::f_mul_asg); } ;
expr : field_ref TK_DIV_ASSIGN expr { emit_single(op::f_div_asg); } ;
expr : field_ref TK_MOD_ASSIGN expr { emit_single(op::f_mod_asg); } ;
expr : field_ref TK_POW_ASSIGN expr { emit_single(op::f_pow_asg); } ;

/* 130-139: split, length, match */
operand : split_head split_tail { emit_builtin($2); } ;
split_head : TK_SPLIT TK_LPAREN expr TK_COMMA TK_NAME {
    $$ = $3;
    check_array($5.sym);
    emit_array_push($5.sym);
  } ;
/* Under CSV input split(s, A) splits by the CSV rules. */
split_tail : TK_RPAREN { emit_op_arg(op::pushi, &fs_shadow); $$ = csv_input ? bi_csv_split : bi_split_fs; } ;
split_tail : TK_COMMA expr TK_RPAREN { prepare_split_separator($2); $$ = bi_split; } ;
operand : TK_LENGTH TK_LPAREN TK_RPAREN {
    $$ = here();
    emit_op_arg(op::pushi, &field_bank0[0]);
    emit_builtin(bi_length);
  } ;
operand : TK_LENGTH TK_LPAREN expr TK_RPAREN { $$ = $3; emit_builtin(bi_length); } ;
operand : TK_LENGTH TK_LPAREN TK_NAME TK_RPAREN { $$ = here(); emit_length_of_name($3.sym); } ;
operand : TK_LENGTH %prec PREFER_SHIFT {
    $$ = here();
    emit_op_arg(op::pushi, &field_bank0[0]);
    emit_builtin(bi_length);
  } ;
operand : TK_MATCH TK_LPAREN expr TK_COMMA regex_arg TK_RPAREN { $$ = $3; emit_builtin(bi_match); } ;
regex_arg : expr { prepare_regex_arg($1); } ;

/* 140-143: exit and return */
stmt : TK_EXIT terminator { $$ = here(); emit_single(op::exit0); } ;
stmt : TK_EXIT expr terminator { $$ = $2; emit_single(op::exit); } ;
return_stmt : TK_RETURN terminator { $$ = here(); emit_single(op::ret0); } ;
return_stmt : TK_RETURN expr terminator { $$ = $2; emit_single(op::ret); } ;

/* 144-153: getline */
operand : getline_kw %prec PREFER_SHIFT {
    scanner.getline_context = 0;
    $$ = here();
    emit_field0_address();
    emit_pushint(0);
    emit_builtin(bi_getline);
  } ;
operand : getline_kw getline_var %prec PREFER_SHIFT {
    scanner.getline_context = 0;
    $$ = $2;
    emit_pushint(0);
    emit_builtin(bi_getline);
  } ;
operand : getline_from operand %prec TK_INPUT_REDIRECT {
    $$ = $1;
    emit_pushint(GETLINE_FROM_FILE);
    emit_builtin(bi_getline);
  } ;
operand : operand TK_PIPE TK_GETLINE %prec PREFER_SHIFT {
    emit_field0_address();
    emit_pushint(GETLINE_FROM_COMMAND);
    emit_builtin(bi_getline);
  } ;
operand : operand TK_PIPE TK_GETLINE getline_var {
    emit_pushint(GETLINE_FROM_COMMAND);
    emit_builtin(bi_getline);
  } ;
getline_kw : TK_GETLINE { scanner.getline_context = 1; } ;
getline_var : var_ref ;
getline_var : field_ref ;
getline_from : getline_kw TK_INPUT_REDIRECT { $$ = here(); emit_field0_address(); } ;
getline_from : getline_kw getline_var TK_INPUT_REDIRECT { $$ = $2; } ;

/* 154-158: sub and gsub */
operand : sub_kw TK_LPAREN regex_arg TK_COMMA expr sub_target {
    $$ = $3;
    prepare_replacement($5, $6);
    emit_builtin($1);
  } ;
sub_kw : TK_SUB { $$ = bi_sub; } ;
sub_kw : TK_GSUB { $$ = bi_gsub; } ;
sub_target : TK_RPAREN { $$ = here(); emit_field0_address(); } ;
sub_target : TK_COMMA getline_var TK_RPAREN { $$ = $2; } ;

/* 159-166: function definitions */
func_def : func_header brace_block { function_body_done($1); } ;
func_header : func_name_part TK_LPAREN opt_param_list TK_RPAREN {
    $$ = $1;
    function_header_done($1, $3);
  } ;
func_name_part : TK_FUNCTION TK_NAME { $$ = define_function_name($2.sym); } ;
func_name_part : TK_FUNCTION TK_FUNC_NAME { $$ = define_function_again($2.fbp); } ;
opt_param_list : %empty { $$ = param_list_empty(); } ;
opt_param_list : param_list ;
param_list : TK_NAME { $$ = param_list_first($1.sym); } ;
param_list : param_list TK_COMMA TK_NAME { $$ = param_list_add($3.sym, $1); } ;

/* 167: a program item broken by a syntax error */
item_error : error { abandon_program_item(); } ;

/* 168-175: calls of user functions */
operand : TK_FUNC_NAME call_pos call_arg_list {
    $$ = $2;
    emit_op_arg(op::call, $1.fbp);
    emit_word($3 ? $3->number + 1 : 0);
    register_call($1.fbp, $3);
  } ;
call_arg_list : TK_LPAREN TK_RPAREN { $$ = nullptr; } ;
/* The open arguments are linked behind the last one. */
call_arg_list : call_args_open call_args_last { (void)$1; $$ = $2; } ;
call_args_open : TK_LPAREN { $$ = nullptr; } ;
call_args_open : call_args_open expr TK_COMMA { $$ = call_arg_expression($1); } ;
call_args_open : call_args_open TK_NAME TK_COMMA { $$ = call_arg_name($1, $2.sym); } ;
call_args_last : expr TK_RPAREN { $$ = call_arg_expression($<arg>0); } ;
call_args_last : TK_NAME TK_RPAREN { $$ = call_arg_name($<arg>0, $1.sym); } ;

%%

// Tokens come from the scanner with their values; the parser keeps the value
// of every token it shifts.
static int yylex() {
  int token = next_token();
  yylval.tok = scanner.token_value;
  return token;
}

// The message depends only on the current token, never on bison's text.
static void yyerror(const char*) { report_syntax_error(); }

int parse_program() { return yyparse(); }
