// The tokens of the expression language, one row each, the one source of the
// token codes (yy_expr.h), the compiler's keywords, the evaluator scanner's
// hand-over to the grammar (yy_gram.y) and the texts messages show.
#pragma once

// X(name, code, keyword, text, kind):
//   name     YY_TOK_<name> in compiled programs, T_<name> in the grammar
//   code     the code in a compiled program's token records
//   keyword  the word the compiler reads for it (lower case; "" none)
//   text     what messages show for the operator or function ("" none)
//   kind     how the evaluator's scanner hands it to the grammar:
//              YY_PASS   as the grammar token of the same name
//              YY_VALUE  as the grammar token of the same name, with a value
//              YY_CONST  as a constant value (no grammar token of its own)
// The grammar declares exactly the YY_PASS and YY_VALUE names, and the
// parser's build checks that (lib_yylex in yy_gram.y).
#define YY_TOKENS(X)                                                          \
  X(STRING, 257, "", "", YY_VALUE)  /* string constant */                     \
  X(NAME, 258, "", "", YY_VALUE)    /* name, lower case */                    \
  X(INTEGER, 259, "", "", YY_VALUE) /* integer constant */                    \
  X(REAL, 260, "", "", YY_VALUE)    /* real constant */                       \
  X(REGEX, 261, "", "", YY_VALUE)   /* compiled regular expression */         \
  X(DOLLAR, 262, "", "", YY_CONST)  /* $$ */                                  \
  X(TRUE, 263, "true", "", YY_CONST)                                          \
  X(FALSE, 264, "false", "", YY_CONST)                                        \
  X(ASSIGN, 265, "", "", YY_PASS) /* := */                                    \
  X(VAL, 267, "val", "val()", YY_PASS)                                        \
  X(ABS, 268, "abs", "abs()", YY_PASS)                                        \
  X(ACOS, 269, "acos", "acos()", YY_PASS)                                     \
  X(AND, 270, "and", "and", YY_PASS)                                          \
  X(ASC, 271, "asc", "asc()", YY_PASS)                                        \
  X(ASIN, 272, "asin", "asin()", YY_PASS)                                     \
  X(ATAN, 273, "atan", "atan()", YY_PASS)                                     \
  X(CHR, 274, "chr", "chr()", YY_PASS)                                        \
  X(COS, 275, "cos", "cos()", YY_PASS)                                        \
  X(COSH, 276, "cosh", "cosh()", YY_PASS)                                     \
  X(DATE, 277, "date", "", YY_PASS)                                           \
  X(UTC, 278, "utc", "", YY_PASS)                                             \
  X(EDIT, 279, "edit", "edit()", YY_PASS)                                     \
  X(EXP, 280, "exp", "exp()", YY_PASS)                                        \
  X(IN, 281, "in", "", YY_PASS)                                               \
  X(INT, 282, "int", "int()", YY_PASS)                                        \
  X(LEN, 283, "len", "len()", YY_PASS)                                        \
  X(LOG, 284, "log", "log()", YY_PASS)                                        \
  X(LOG10, 285, "log10", "log10()", YY_PASS)                                  \
  X(MAX, 286, "max", "max()", YY_PASS)                                        \
  X(MIN, 287, "min", "min()", YY_PASS)                                        \
  X(NOT, 288, "not", "not", YY_PASS)                                          \
  X(OR, 289, "or", "or", YY_PASS)                                             \
  X(PI, 290, "pi", "", YY_CONST)                                              \
  X(POS, 291, "pos", "pos()", YY_PASS)                                        \
  X(POW, 292, "pow", "pow", YY_PASS)                                          \
  X(ROUND, 293, "round", "", YY_PASS)                                         \
  X(RPOS, 294, "rpos", "rpos()", YY_PASS)                                     \
  X(STR, 295, "str", "str()", YY_PASS)                                        \
  X(STRIP, 296, "strip", "strip()", YY_PASS)                                  \
  X(TAN, 297, "tan", "tan()", YY_PASS)                                        \
  X(TANH, 298, "tanh", "tanh()", YY_PASS)                                     \
  X(TIME, 299, "time", "", YY_VALUE) /* hours x 100 + minutes */              \
  X(SIN, 300, "sin", "sin()", YY_PASS)                                        \
  X(SINH, 301, "sinh", "sinh()", YY_PASS)                                     \
  X(SQRT, 302, "sqrt", "sqrt()", YY_PASS)                                     \
  X(COMMA, 303, "", "", YY_PASS)                                              \
  X(LPAREN, 304, "", "", YY_PASS)                                             \
  X(RPAREN, 305, "", "", YY_PASS)                                             \
  X(LBRACKET, 306, "", "", YY_PASS)                                           \
  X(RBRACKET, 307, "", "", YY_PASS)                                           \
  X(SEMICOLON, 308, "", "", YY_PASS) /* separates subscripts from a length */ \
  X(FMIN, 309, "fmin", "", YY_PASS)                                           \
  X(FMAX, 310, "fmax", "", YY_PASS)                                           \
  X(QUESTION, 311, "", "", YY_PASS)                                           \
  X(COLON, 312, "", "", YY_PASS)                                              \
  X(EQ, 313, "", "==", YY_PASS)                                               \
  X(NE, 314, "", "!=", YY_PASS) /* <> or >< */                                \
  X(LE, 315, "", "<=", YY_PASS) /* <= or =< */                                \
  X(GE, 316, "", ">=", YY_PASS) /* >= or => */                                \
  X(LT, 317, "", "<", YY_PASS)                                                \
  X(GT, 318, "", ">", YY_PASS)                                                \
  X(PLUS, 319, "", "+", YY_PASS)                                              \
  X(MINUS, 320, "", "-", YY_PASS)                                             \
  X(CONCAT, 321, "", "&", YY_PASS)                                            \
  X(MUL, 322, "", "*", YY_PASS)                                               \
  X(DIV, 323, "", "/", YY_PASS)                                               \
  X(REM, 324, "", "\\", YY_PASS) /* backslash: remainder */                   \
  X(POWER, 325, "", "^", YY_PASS)
