// The tokens of the application language, one row each: the one source of
// the token kinds the scanner returns, the keyword records carry, the
// parser's actions and control structures compare, and the grammar declares
// (kic_parse.y gives each %token the same number, and its build checks that
// the two agree, name for name and in count).
#pragma once

#include <cstdint>

// X(name, code): the grammar's token `name` (KT_<name> in the generated
// parser) has the kind `code`. The numbers are fixed; the gaps are unused
// or kinds of symbols that are no tokens (KIC_MACRO, KIC_INCLUDED).
#define KIC_TOKENS(X)      \
  X(IDENTIFIER, 258)       \
  X(ELSE, 259)             \
  X(QUESTION, 260)         \
  X(COLON, 261)            \
  X(LBRACE, 262)           \
  X(RBRACE, 263)           \
  X(LPAREN, 264)           \
  X(RPAREN, 265)           \
  X(LBRACKET, 266)         \
  X(RBRACKET, 267)         \
  X(SEMICOLON, 268)        \
  X(COMMA, 269)            \
  X(OR, 270)               \
  X(AND, 271)              \
  X(NOT, 272)              \
  X(EQ, 273)               \
  X(RELOP, 274)            \
  X(IN, 275)               \
  X(ADDOP, 276)            \
  X(CONCAT, 277)           \
  X(MULOP, 278)            \
  X(END_OF_LINE, 281)      \
  X(ENDIF, 282)            \
  X(FOR, 283)              \
  X(GOTO, 284)             \
  X(IF, 285)               \
  X(LABEL, 286)            \
  X(LINE_DIRECTIVE, 287)   \
  X(ENDFOR, 288)           \
  X(PRINT, 289)            \
  X(STEP, 290)             \
  X(THEN, 291)             \
  X(LONG_CONST, 292)       \
  X(DOUBLE_CONST, 293)     \
  X(TO, 294)               \
  X(STOP, 295)             \
  X(STRING_CONST, 296)     \
  X(STRING, 297)           \
  X(GLOBAL, 298)           \
  X(LONG, 299)             \
  X(DOUBLE, 300)           \
  X(TABLE, 301)            \
  X(DOMAIN, 302)           \
  X(DOMAIN_NAME, 303)      \
  X(DOMAINOF, 304)         \
  X(ON, 305)               \
  X(DIM, 306)              \
  X(BASED, 307)            \
  X(FIXED, 308)            \
  X(EXTERN, 309)           \
  X(FUNCTION_NAME, 310)    \
  X(AT, 311)               \
  X(BASE, 312)             \
  X(RETURN, 314)           \
  X(CALL, 315)             \
  X(PROMPT, 316)           \
  X(INPUT, 317)            \
  X(COMMON, 318)           \
  X(WHILE, 319)            \
  X(ENDWHILE, 320)         \
  X(CASE, 321)             \
  X(ENDCASE, 322)          \
  X(REPEAT, 323)           \
  X(UNTIL, 324)            \
  X(DEFAULT, 325)          \
  X(BREAK, 326)            \
  X(CONTINUE, 327)         \
  X(ILLEGAL_CHAR, 328)     \
  X(ENUM_CONSTANT, 331)    \
  X(EMPTY, 332)            \
  X(FUNCTION, 333)         \
  X(REFERENCE, 334)        \
  X(VOID, 335)             \
  X(ETOL, 336)             \
  X(LTOE, 337)             \
  X(BSET, 338)             \
  X(IDENT_DIRECTIVE, 339)  \
  X(ELLIPSIS, 340)         \
  X(STATIC, 341)           \
  X(WHEREUSED, 342)        \
  X(CONST, 344)            \
  X(MULTIBYTE, 345)        \
  X(SELECTID, 346)         \
  X(DLLUSAGE, 347)         \
  X(ENDDLLUSAGE, 348)      \
  X(FUNCTIONUSAGE, 349)    \
  X(ENDFUNCTIONUSAGE, 350) \
  X(SELECT, 351)           \
  X(WHEREBIND, 352)        \
  X(SELECTBIND, 353)       \
  X(SELECTDO, 354)         \
  X(SELECTEMPTY, 355)      \
  X(SELECTERROR, 356)      \
  X(SELECTEOS, 357)        \
  X(ENDSELECT, 358)        \
  X(UPDATE, 359)           \
  X(DELETE, 360)           \
  X(BINDINPUT, 361)        \
  X(UPDATEERROR, 362)      \
  X(UPDATEEMPTY, 363)      \
  X(DELETEERROR, 364)      \
  X(DELETEEMPTY, 365)      \
  X(ENDUPDATE, 366)        \
  X(ENDDELETE, 367)        \
  X(T_FILE, 368)           \
  X(T_LINE, 369)           \
  X(T_DATE, 370)           \
  X(T_TIME, 371)           \
  X(T_FUNCTION, 372)       \
  X(T_OBJECT, 373)         \
  X(ENABLE_DEBUG, 374)     \
  X(DISABLE_DEBUG, 375)    \
  X(EXTENDED_SYMBOL, 376)

// The token kinds, K_<name>.
enum KicToken : int32_t {
#define KIC_TOKEN_KIND(name, code) K_##name = code,
  KIC_TOKENS(KIC_TOKEN_KIND)
#undef KIC_TOKEN_KIND
};
