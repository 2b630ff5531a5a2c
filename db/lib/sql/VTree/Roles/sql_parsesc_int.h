// The actions of the role condition grammar (sql_parsesc.y) over the
// parse's stacks of conditions and expressions.
#pragma once

namespace sql_sc {
void Start();
void Finish();
// AND (true) or OR (false) of the two conditions on top.
void Boolean(bool conjunction);
// The two expressions on top compared with operator 0..5.
void Comparison(int op);
// The two expressions on top joined with + - * / \ &.
void Dyadic(char op);
// These three record their error (the parse then aborts) and give false.
bool Column(const char* name);
bool Integer(const char* text, int negate);
bool Real(const char* text, int negate);
void String(const char* literal);
}  // namespace sql_sc
