// Type and call checks of the application compiler: the result type of every
// operator, assignments and returns, and calls against the called function's
// prototype. Checks of calls to functions without a prototype yet are kept
// on the function and run when its prototype arrives.
#pragma once

#include <cstdint>

struct kic_symbol;
struct KicDomain;

// Call kinds: the result is used (JSR) or discarded (JSR_P).
enum : int { KIC_CALL_USED = 109, KIC_CALL_DISCARDED = 111 };
// The operation a multiplicative operator carries for a division.
inline constexpr int KIC_OPERATION_DIVIDE = 24;

// A value as the checks see it.
struct KicOperand {
  uint32_t type = 0;  // type flags with CONSTANT; 0: unknown (a call ahead)
  int dims = 0;       // dimensions; a string counts one for its length
  const KicDomain* domain = nullptr;
  kic_symbol* symbol = nullptr;  // variable, called function or constant
};

// "long", "double", "string", "boolean", "extended_symbol", "enum",
// "bitset", "enum|bitset" or "?".
const char* type_name(uint32_t type);
void report_type_combination(uint32_t left, const char* text, uint32_t right);

// Result type of `op` (KIC_OR .. KIC_MULOP; operation 24 for a division),
// 0 after an error. text names the operator in messages.
uint32_t type_of_operation(int op, const char* text, int operation, KicOperand& left, KicOperand& right);
void check_assignment_types(uint32_t left, const char* text, uint32_t right, const KicDomain* left_domain,
                            const KicDomain* right_domain);
void check_return_type(const kic_symbol* function, uint32_t type, const KicDomain* domain, int dims);
void check_call_argument(kic_symbol* function, const KicOperand& argument, int number);
void check_call_result(kic_symbol* function, uint32_t expected, const KicDomain* domain, int dims);
void check_call_count(kic_symbol* function, int count, int kind);
// Keeps a check of a call to a function without prototype (number 0: its
// result; -1: its argument count) at the current source and line.
void postpone_call_check(kic_symbol* function, int number, const KicOperand& operand, int count, int kind);
// Runs the kept checks of a function whose prototype arrived; with
// set_counts the counts are stored in the function first.
void run_postponed_checks(kic_symbol* function, int minimum, int maximum, bool set_counts);
// Checks kept for a function (tests).
int postponed_check_count(const kic_symbol* function);
void clear_postponed_checks();
void check_argument_redeclared(const kic_symbol* function, const kic_symbol* earlier, const kic_symbol* argument);
void check_array_assignment(uint32_t flags, int left_dims, int right_dims, const kic_symbol* left,
                            const kic_symbol* right);
