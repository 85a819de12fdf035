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

%code {
int yylex();
void yyerror(const char*);
}

%%

program : TK_BEGIN ;

