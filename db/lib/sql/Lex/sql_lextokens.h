// Token codes of the SQL dialect's scanner, shared by the scanner and the
// grammar. One list each: the keywords in alphabetical order (code 257 +
// index, matched without regard to case), the operators and punctuation,
// and the tokens that carry their text. A byte that starts no token is
// returned as its own code (1 to 255); 0 is the end of the text.
#pragma once

// X(name, text) in code order: ALL is 257, WITH is 322.
#define SQL_LEX_KEYWORDS(X)                                                                           \
  X(ALL, "ALL") X(AND, "AND") X(ARRAY, "ARRAY") X(AS, "AS") X(ASC, "ASC") X(AVG, "AVG")               \
  X(BETWEEN, "BETWEEN") X(BUFFER, "BUFFER") X(BY, "BY") X(CAST, "CAST") X(CLEAR, "CLEAR")             \
  X(CLEARUNREF, "CLEARUNREF") X(COUNT, "COUNT") X(CURRENT_DATE, "CURRENT_DATE")                       \
  X(CURRENT_TIMESTAMP, "CURRENT_TIMESTAMP") X(DATE, "DATE") X(DATE_NUM, "DATE.NUM")                   \
  X(DATE_TO_NUM, "DATE.TO.NUM") X(DELETE, "DELETE") X(DESC, "DESC") X(EMPTY, "EMPTY")                 \
  X(EXISTS, "EXISTS") X(FETCHING, "FETCHING") X(FIRST, "FIRST") X(FOR, "FOR") X(FROM, "FROM")         \
  X(GROUP, "GROUP") X(HAVING, "HAVING") X(HINT, "HINT") X(HINTS, "HINTS") X(IN, "IN")                 \
  X(INDEX, "INDEX") X(INRANGE, "INRANGE") X(INTEGER, "INTEGER") X(LAST, "LAST") X(LIKE, "LIKE")       \
  X(MAX, "MAX") X(MIN, "MIN") X(NO, "NO") X(NOT, "NOT") X(ON, "ON") X(OR, "OR") X(ORDER, "ORDER")     \
  X(ORDERED, "ORDERED") X(PATH, "PATH") X(PREPARED, "PREPARED") X(REAL, "REAL") X(REFERS, "REFERS")   \
  X(REPEAT, "REPEAT") X(RETRY, "RETRY") X(ROW, "ROW") X(ROWS, "ROWS") X(SELECT, "SELECT")             \
  X(SET, "SET") X(SETUNREF, "SETUNREF") X(SKIP, "SKIP") X(SIZE, "SIZE") X(STRING, "STRING")           \
  X(SUM, "SUM") X(TIMESTAMP, "TIMESTAMP") X(TO, "TO") X(UNREF, "UNREF") X(UPDATE, "UPDATE")           \
  X(USE, "USE") X(WHERE, "WHERE") X(WITH, "WITH")

enum SQLLexToken : int {
  SQL_TOK_END = 0,
  SQL_TOK_FIRST_KEYWORD = 257,
#define SQL_LEX_KW_ENUM(name, text) SQL_TOK_##name,
  SQL_TOK_BEFORE_KEYWORDS = 256,
  SQL_LEX_KEYWORDS(SQL_LEX_KW_ENUM)
#undef SQL_LEX_KW_ENUM
  SQL_TOK_CONCAT = 323,          // "&"
  SQL_TOK_STAR = 324,            // "*"
  SQL_TOK_MODULO = 325,          // "\"
  SQL_TOK_COLON = 326,           // ":"
  SQL_TOK_ARR_GT = 327,          // "#>"
  SQL_TOK_ARR_GE = 328,          // "#>="
  SQL_TOK_ARR_LT = 329,          // "#<"
  SQL_TOK_ARR_LE = 330,          // "#<="
  SQL_TOK_COMMA = 331,           // ","
  SQL_TOK_COMPNR_COLUMN = 332,   // «t._compnr», "_compnr"
  SQL_TOK_DOLLAR = 333,          // "$"
  SQL_TOK_EQ = 334,              // "="
  SQL_TOK_GT = 335,              // ">"
  SQL_TOK_GE = 336,              // ">="
  SQL_TOK_HOST_VARIABLE = 337,   // ":1", ":name$"
  SQL_TOK_IDENTIFIER = 338,      // «t1.col»
  SQL_TOK_LBRACE = 339,          // "{"
  SQL_TOK_LPAREN = 340,          // "("
  SQL_TOK_LT = 341,              // "<"
  SQL_TOK_LE = 342,              // "<="
  SQL_TOK_MINUS = 343,           // "-"
  SQL_TOK_NE = 344,              // "<>", "!="
  SQL_TOK_DOT = 345,             // "."
  SQL_TOK_PLUS = 346,            // "+"
  SQL_TOK_RBRACE = 347,          // "}"
  SQL_TOK_RPAREN = 348,          // ")"
  SQL_TOK_SEMICOLON = 349,       // ";"
  SQL_TOK_TABLE_ALL_COLUMNS = 350,  // «t1.*»
  SQL_TOK_SLASH = 351,           // "/"
  SQL_TOK_STRING_LITERAL = 352,  // «'it''s'», with its delimiters
  SQL_TOK_INTEGER_LITERAL = 353, // "007"
  SQL_TOK_REAL_LITERAL = 354,    // "1.", ".5", "1.e5"
};

static_assert(SQL_TOK_ALL == 257 && SQL_TOK_WITH == 322, "keyword codes follow the alphabetical list");
